-- Sample worker directory for the demo: 30 stations with 12 cells each (360 workers).
-- Personnel number: station (two digits) followed by the cell (four digits),
-- for example 070003 is cell 3 of station 7. UCH is the section (10 stations each),
-- BRIG the brigade (4 cells each), WTBNUM the cell's place at its station (1..12).
-- Load after db/schema.sql; it replaces whatever WORKER held.
USE qelbase;
DELETE FROM WORKER;
ALTER TABLE WORKER AUTO_INCREMENT = 1;
INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM)
WITH RECURSIVE seq (n) AS (
    SELECT 0
    UNION ALL
    SELECT n + 1 FROM seq WHERE n < 359
)
SELECT CONCAT(LPAD(n DIV 12 + 1, 2, '0'), LPAD(n MOD 12 + 1, 4, '0')),
       n DIV 12 + 1,
       (n DIV 12) DIV 10 + 1,
       (n MOD 12) DIV 4 + 1,
       n MOD 12 + 1
FROM seq
ORDER BY n;
