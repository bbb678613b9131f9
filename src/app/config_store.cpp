#include "app/config_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cp1251.h"
#include "common/posix_io.h"
#include "common/regular_file.h"
#include "common/views.h"
#include "db/mariadb_connection.h"

namespace qel {

namespace {

// A text field of the record as a program text: up to its NUL, at most size - 1 bytes
// (a file from elsewhere need not terminate its texts).
template <std::size_t N> std::string fieldText(const char (&field)[N])
{
    const std::size_t len = ::strnlen(field, N - 1);
    return cp1251ToUtf8(std::string_view(field, len));
}

// Stores a program text into a record field: Windows-1251, cut to size - 1 bytes (one
// byte per character, so no character is split), NUL after it and NUL to the end.
// Returns the text as kept; cut tells whether anything was lost on the way.
template <std::size_t N> std::string putField(char (&field)[N], const std::string& text, bool& cut)
{
    bool lossy = false;
    std::string bytes = utf8ToCp1251(text, &lossy);
    const std::size_t full = bytes.size();
    // A NUL would end the text early on the next load: keep what comes before it.
    bytes.resize(std::strlen(bytes.c_str()));
    if (bytes.size() > N - 1)
        bytes.resize(N - 1);
    cut = lossy || bytes.size() != full;
    std::memset(field, 0, N);
    std::memcpy(field, bytes.data(), bytes.size());
    return cp1251ToUtf8(bytes);
}

}  // namespace

ConfigStore::ConfigStore(std::string dir, LiveSettings& settings, FileEventLog& log, ErrorSink* errorsOrNull)
    : dir_(std::move(dir)),
      settings_(settings),
      log_(log),
      errors_(errorsOrNull)
{
}

std::string ConfigStore::path() const
{
    if (dir_.empty())
        return kFileName;
    if (dir_.back() == '/' || dir_.back() == '\\')
        return dir_ + kFileName;
    return dir_ + "/" + kFileName;
}

int ConfigStore::LoadConfig()
{
    // One byte more than the record, to tell a longer file from an exact one.
    std::uint8_t buf[sizeof(ConfigRecord) + 1];
    std::size_t count = 0;
    const OpenedFile opened = OpenRegularFile(path());
    if (opened.file) {
        count = std::fread(buf, 1, sizeof buf, opened.file);
        const bool failed = std::ferror(opened.file);
        std::fclose(opened.file);
        if (!(failed && count == 0))
            return LoadConfigBytes(buf, count);
        notice("ddport.sbp: файл не читается; действуют настройки по умолчанию");
    } else if (opened.outcome == OpenOutcome::NotRegular) {
        notice("ddport.sbp: " + opened.kind + ", а не файл; действуют настройки по умолчанию");
    } else {
        notice("ddport.sbp: файла нет; действуют настройки по умолчанию");
    }
    statusField = "0";
    record_.Marker = 0;
    return 1;
}

int ConfigStore::LoadConfigBytes(const std::uint8_t* data, std::size_t size)
{
    // Bytes after the 248th are never used.
    const std::size_t count = std::min(size, sizeof(ConfigRecord));
    statusField = std::to_string(count);
    if (count == sizeof(ConfigRecord)) {
        std::memcpy(&record_, data, sizeof(ConfigRecord));
        if (size > count)
            notice("ddport.sbp: файл длиннее 248 байт; взяты первые 248");
        if (record_.Marker != kMarker)
            notice("ddport.sbp: в записи нет отметки сохранённой конфигурации; действуют настройки по умолчанию");
        return 0;
    }
    notice("ddport.sbp: прочитано " + std::to_string(count) + " байт из 248; действуют настройки по умолчанию");
    record_.Marker = 0;
    return 1;
}

void ConfigStore::notice(const std::string& line)
{
    if (views_)
        views_->serviceLine(line);
}

void ConfigStore::ApplyConfig(int& pollPeriod)
{
    if (record_.Marker != kMarker)
        return;
    settings_.hideAtStart = record_.HideAtStart == 1;
    // Setting the box runs its click handler; the switch then takes the stored value,
    // so a stored 2 leaves the box unchecked and logging off.
    const bool logChecked = record_.LogOn == 1;
    if (logChecked != settings_.logOn)
        onCheckLog(logChecked);
    log_.logSwitch = record_.LogOn;
    // The dialog offers 5..60 s. A longer stored period would hold the poll cycles off
    // for years, a negative one for ever: the nearest sound period runs instead, and
    // the operator is told.
    const std::int32_t stored = record_.PollPeriod;
    pollPeriod = stored;
    if (stored > kLongestPollPeriod || stored < 0) {
        pollPeriod = stored < 0 ? kDefaultPollPeriod : kLongestPollPeriod;
        notice("ddport.sbp: период опроса " + std::to_string(stored) + " с вне 0..60; взят " +
               std::to_string(pollPeriod) + " с");
    }
    // The up-down keeps its position within its range 5..60.
    settings_.pollPeriod =
        stored > kLongestPollPeriod ? kLongestPollPeriod : std::clamp<int>(static_cast<std::int16_t>(stored), 5, 60);
    settings_.dbHost = fieldText(record_.DbHost);
    settings_.dbUser = fieldText(record_.DbUser);
    settings_.dbPassword = fieldText(record_.DbPassword);
    for (int i = 0; i < 4; ++i) {
        settings_.stateTime[i] = fieldText(record_.StateTime[i]);
        settings_.stateTimeOn[i] = record_.StateTimeOn[i] == 1;
    }
    settings_.repeatChargeMin = std::to_string(record_.RepeatChargeMin);
    if (record_.RepeatChargeMin <= 0)
        notice("ddport.sbp: интервал повторного заряда " + std::to_string(record_.RepeatChargeMin) +
               " мин не больше нуля; " +
               (record_.RepeatChargeMin < 0 ? "взята 1 мин" : "заряд повторяется без выдержки"));
    settings_.autoCharge = record_.AutoCharge == 1;
}

void ConfigStore::CollectConfig()
{
    saveNotice.clear();
    auto note = [this](const char* field, std::size_t limit) {
        if (!saveNotice.empty())
            saveNotice += "\n";
        saveNotice += std::string("Поле «") + field + "»: сохранено не более " + std::to_string(limit) +
                      " знаков кодовой страницы Windows-1251; в поле показан сохранённый текст.";
    };
    bool cut = false;
    settings_.dbHost = putField(record_.DbHost, settings_.dbHost, cut);
    if (cut)
        note("host", sizeof record_.DbHost - 1);
    settings_.dbUser = putField(record_.DbUser, settings_.dbUser, cut);
    if (cut)
        note("Логин", sizeof record_.DbUser - 1);
    settings_.dbPassword = putField(record_.DbPassword, settings_.dbPassword, cut);
    if (cut)
        note("Пароль", sizeof record_.DbPassword - 1);

    record_.HideAtStart = settings_.hideAtStart ? 1 : 0;
    record_.LogOn = settings_.logOn ? 1 : 0;
    record_.PollPeriod = static_cast<std::int16_t>(settings_.pollPeriod);
    for (int i = 0; i < 4; ++i) {
        settings_.stateTime[i] = putField(record_.StateTime[i], settings_.stateTime[i], cut);
        record_.StateTimeOn[i] = settings_.stateTimeOn[i] ? 1 : 0;
    }
    record_.AutoCharge = settings_.autoCharge ? 1 : 0;

    // The leading decimal number of the repeat-charge minutes (none reads as 0); at least one minute,
    // and no more than keeps minutes * 60 within 32 bits.
    long minutes = std::strtol(settings_.repeatChargeMin.c_str(), nullptr, 10);
    minutes = std::clamp<long>(minutes, 1, 35791394);
    settings_.repeatChargeMin = std::to_string(minutes);
    record_.RepeatChargeMin = static_cast<std::int32_t>(minutes);

    record_.Marker = kMarker;
}

bool ConfigStore::SaveConfig()
{
    CollectConfig();

    lastSaveError.clear();
    // Written beside the file and renamed over it, so that a failed write never leaves a
    // cut file in place of the last good configuration.
    const std::string temp = path() + ".tmp";
    // The file replaced keeps its permissions and, where the saver may give it, its
    // owner: it holds the database password, and the operator may have closed it.
    struct stat old {};
    const bool replacing = ::stat(path().c_str(), &old) == 0;
    int error = 0;
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = errno;
    } else {
        if (replacing) {
            if (::fchown(::fileno(f), old.st_uid, old.st_gid) != 0) {
                // Only a privileged saver may give the file away; the group alone may still do.
                [[maybe_unused]] const int ignored = ::fchown(::fileno(f), static_cast<uid_t>(-1), old.st_gid);
            }
            if (::fchmod(::fileno(f), old.st_mode & 07777) != 0)
                error = errno;
        }
        if (error == 0 && std::fwrite(&record_, 1, sizeof record_, f) != sizeof record_)
            error = errno ? errno : EIO;
        if (std::fclose(f) != 0 && error == 0)
            error = errno ? errno : EIO;
        if (error == 0 && os::rename(temp.c_str(), path().c_str()) != 0)
            error = errno ? errno : EIO;
        if (error != 0)
            std::remove(temp.c_str());
    }
    if (error == 0)
        return true;
    lastSaveError = "Не удалось записать файл конфигурации " + path() + ": " + os::errorText(error) +
                    ". Настройки действуют до выхода из программы, но не сохранены.";
    if (errors_) {
        errors_->showErrorWindow();
        errors_->ReportError(error, lastSaveError, "SaveConfig");
    }
    return false;
}

void ConfigStore::onCheckLog(bool checked)
{
    settings_.logOn = checked;
    log_.logSwitch = checked ? 1 : 0;
}

void ConfigStore::showTestResult(bool connected)
{
    statusField = connected ? "Подключено" : "Ошибка";
}

void ConfigStore::useAutostart(Autostart* autostart, std::string exePath)
{
    autostart_ = autostart;
    exePath_ = std::move(exePath);
}

bool ConfigStore::autostartMatches() const
{
    return autostart_ && !exePath_.empty() && autostart_->read() == exePath_;
}

void ConfigStore::RefreshAutostartBox()
{
    const bool matches = autostartMatches();
    if (matches == settings_.autostart)
        return;
    // Changing the box is a click: checked writes the path again, unchecked removes
    // the entry that no longer starts this executable.
    onCheckAuto(matches);
}

void ConfigStore::onCheckAuto(bool checked)
{
    lastAutostartError.clear();
    if (autostart_) {
        const bool ok = checked ? autostart_->write(exePath_) : autostart_->remove();
        if (!ok)
            lastAutostartError = autostart_->lastError;
    }
    settings_.autostart = autostartMatches();
}

}  // namespace qel
