-- The tables the server writes and reads in database qelbase.
--
-- Statement texts arrive in cp1251. Personnel numbers come from station frames and
-- may hold any byte (quotes, backslash, NUL, bytes above 0x7F), and the eight-character
-- space-padded IndNum of the state records must keep its trailing blanks: they are
-- stored as VARBINARY, byte for byte, compared without padding rules, so that the
-- unique key of the summary tables tells "0001ab" from "0001ab  ".
-- Counters and codes are signed 32-bit (INT); FabNum is unsigned 64-bit.

CREATE DATABASE IF NOT EXISTS qelbase DEFAULT CHARACTER SET cp1251;
USE qelbase;

-- One row per event of a cell or of the server itself, appended.
CREATE TABLE IF NOT EXISTS `event` (
    id      BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `Date`  DATE,
    `Time`  TIME,
    TabNum  VARBINARY(16),
    FabNum  BIGINT UNSIGNED,
    KSOB    INT, NSP1 INT, NSP2 INT, PSTAT INT,
    PARM1   INT, PARM2 INT, PARM3 INT, PARM4 INT, PARM5 INT,
    FL      INT, ST INT, UCH INT, BRIG INT, WTBNUM INT,
    KEY event_tabnum (TabNum),
    KEY event_date (`Date`, `Time`)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- One row per cell statistics record (scheduled state recording), appended.
CREATE TABLE IF NOT EXISTS statcell (
    id      BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `Date`  DATE,
    `Time`  TIME,
    IndNum  VARBINARY(16),
    FabNum  BIGINT UNSIGNED,
    UPW INT, UZR INT, U5V INT, GR INT,
    UPWMIN INT, UPWMAX INT, UZRMIN INT, UZRMAX INT,
    U5VMIN INT, U5VMAX INT, GRMIN INT, GRMAX INT, FLN INT,
    KEY statcell_indnum (IndNum)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Charge results: every one in accumch, the latest per worker in battchrep.
CREATE TABLE IF NOT EXISTS accumch (
    id      BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `Date`  DATE,
    `Time`  TIME,
    TabNum  VARBINARY(16),
    FabNum  BIGINT UNSIGNED,
    KZR INT, KZRB INT, Tip INT, ST INT, UCH INT, BRIG INT,
    FZAR INT, VREAL INT, IREAL INT, V2Z INT, I2Z INT, NUMBATT INT, CNAK INT,
    KEY accumch_tabnum (TabNum)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE IF NOT EXISTS battchrep (
    id      BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `Date`  DATE,
    `Time`  TIME,
    TabNum  VARBINARY(16) NOT NULL,
    FabNum  BIGINT UNSIGNED,
    KZR INT, KZRB INT, Tip INT, ST INT, UCH INT, BRIG INT,
    FZAR INT, VREAL INT, IREAL INT, V2Z INT, I2Z INT, NUMBATT INT, CNAK INT,
    UNIQUE KEY battchrep_tabnum (TabNum)   -- REPLACE keeps one row per worker
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Discharge results: every one in accumdis, the latest per worker in battdisrep.
CREATE TABLE IF NOT EXISTS accumdis (
    id      BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `Date`  DATE,
    `Time`  TIME,
    TabNum  VARBINARY(16),
    FabNum  BIGINT UNSIGNED,
    IDIS INT, TDIS INT, Cacc INT, Cet INT, Proc INT, Tip INT,
    ST INT, UCH INT, BRIG INT, FRAZ INT, VREAL INT, IREAL INT, NUMBATT INT,
    KEY accumdis_tabnum (TabNum)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE IF NOT EXISTS battdisrep (
    id      BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `Date`  DATE,
    `Time`  TIME,
    TabNum  VARBINARY(16) NOT NULL,
    FabNum  BIGINT UNSIGNED,
    IDIS INT, TDIS INT, Cacc INT, Cet INT, Proc INT, Tip INT,
    ST INT, UCH INT, BRIG INT, FRAZ INT, VREAL INT, IREAL INT, NUMBATT INT,
    UNIQUE KEY battdisrep_tabnum (TabNum)  -- REPLACE keeps one row per worker
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- One summary row per worker; the server keeps it so itself (count, then insert or
-- update), so there is deliberately no unique key here.
CREATE TABLE IF NOT EXISTS BATTALL (
    id      BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `Date`  DATE,
    `Time`  TIME,
    TabNum  VARBINARY(16),
    KZR INT, KZRB INT, TIP INT, CNAK INT,
    IDIS INT, TDIS INT, CACC INT, CET INT, PROC INT,
    ST INT, UCH INT, BRIG INT, NUMBATT INT,
    KEY battall_tabnum (TabNum)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- The cells in service, read by the server at start-up and on every refresh.
-- ST, UCH, BRIG and WTBNUM are kept as texts: the server reads them with "%d" rules
-- (leading number, 0 when empty or not a number), and the directory administrators
-- fill them by hand, so the table keeps whatever they typed.
CREATE TABLE IF NOT EXISTS WORKER (
    DATA_ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    TABNUM  VARBINARY(16),
    ST      VARCHAR(16) NULL,
    UCH     VARCHAR(16) NULL,
    BRIG    VARCHAR(16) NULL,
    WTBNUM  VARCHAR(16) NULL,
    KEY worker_tabnum (TABNUM)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- The servers' recorders: per server (its identity, kept beside its spool in
-- qel-server.id) the sequence number of the last spool record whose transaction
-- committed, updated in that same transaction. After a lost connection it tells a
-- server which of its records are already in the tables, so none is written twice.
-- Several servers may record into this database; each reads and writes only its row.
CREATE TABLE IF NOT EXISTS recorder_seq (
  server VARBINARY(64) NOT NULL DEFAULT '',
  seq    BIGINT UNSIGNED NOT NULL,
  PRIMARY KEY (server)
) ENGINE=InnoDB;
-- A table of before, one row (id 1) shared by every server, gets a row per server; its
-- row, named '', is taken over by the server that recorded before it had an identity.
-- Nothing happens to a table that has a row per server already (the server does the
-- same by itself when it meets the table of before).
ALTER TABLE recorder_seq ADD COLUMN IF NOT EXISTS server VARBINARY(64) NOT NULL DEFAULT '' FIRST,
  DROP COLUMN IF EXISTS id;
ALTER TABLE recorder_seq ADD PRIMARY KEY IF NOT EXISTS (server);
