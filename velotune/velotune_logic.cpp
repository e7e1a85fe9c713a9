/*
 * Holds Velotune's rules that need no screen: turning row values into display texts and back,
 * decoding library texts and colours, splitting summary strings, and the program's files.
 * ClockNames takes the clock names from the library and maps setting indices through a position
 * table, which ValueText and TextToValue use for row 0. Every path helper leads into one
 * configuration folder, which is created whenever a path is asked for. InstanceLock, the ini
 * readers and WriteDeviceConfig work on those paths.
 */
#include "velotune_logic.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kiv_api.h"

namespace velotune {

// One entry per row, indexed by the row constants (row 0 is the clock row), each giving the six
// control ids in the field order of RowIds.
const RowIds kRowIds[kRowCount] = {
    {1003, 1033, 1048, 1039, 1051, 1015}, {1004, 1034, 1046, 1081, 1061, 1070},
    {1005, 1053, 1054, 1082, 1067, 1071}, {1006, 1035, 1049, 1083, 1062, 1018},
    {1007, 1037, 1047, 1084, 1068, 1019}, {1008, 1055, 1056, 1087, 1069, 1020},
    {1009, 1057, 1058, 1088, 1072, 1021}, {1010, 1059, 1060, 1089, 1073, 1022},
    {1011, 1038, 1050, 1090, 1074, 1023}, {1013, 1036, 1052, 1091, 1075, 1025},
    {1063, 1064, 1065, 1092, 1076, 1066},
};

namespace {

// Clock index (the settings' value) -> position in the names listed by speed.
constexpr int kClockPosition[10] = {0, 1, 6, 8, 9, 2, 3, 4, 5, 7};

// Windows-1252 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Qt writes keys outside any group under [General], the section the ini
// file has always used (a group named "General" would become [%General]).

}  // namespace

ClockNames ClockNames::FromLibrary() {
    KivAdvancedData data{};
    KivGetAdvancedData(&data, 1);
    QStringList names;
    // Walks the items until a null title; the choices of every item titled "Clock Speed" are
    // appended in the order the library gives them, and that order is what kClockPosition points
    // into.
    for (const KivPageItem* item = data.Items; item != nullptr && item->Title != nullptr; ++item) {
        if (QString::fromLatin1(item->Title) != QStringLiteral("Clock Speed")) continue;
        for (const char* const* choice = item->Choices; choice != nullptr && *choice != nullptr; ++choice)
            names << FromLibraryText(*choice);
    }
    return ClockNames(names);
}

QString ClockNames::Text(uint32_t index) const {
    // Indices above 9 fall outside the position table. A position past the names read, for example
    // when the library gives fewer than ten choices, also gives an empty text.
    if (index >= 10) return {};
    const int position = kClockPosition[index];
    return position < bySpeed_.size() ? bySpeed_[position] : QString();
}

int ClockNames::Code(const QString& text) const {
    // Searching through Text keeps Code the inverse of Text. The empty check stops an empty text
    // from matching an index whose name is missing, so empty input gives -1.
    for (int index = 0; index < 10; ++index)
        if (!text.isEmpty() && Text(static_cast<uint32_t>(index)) == text) return index;
    return -1;
}

QString ValueText(int row, uint32_t value, const ClockNames& clocks) {
    if (row == kRowClock) return clocks.Text(value);
    // Row 1 holds tenths: 23 shows as "2.3".
    if (row == kRowVddToVpp) return QString::asprintf("%.1f", value / 10.0);
    if (row == kRowVddOff) return QString::number(value);
    // Every other row is a flag: any non-zero value is Yes.
    return value != 0 ? QStringLiteral("Yes") : QStringLiteral("No");
}

QStringList ValueEntries(int row, uint32_t min, uint32_t max, uint32_t step) {
    QStringList entries;
    // The exact range 0..1 by 1 is a flag and gets words rather than numbers.
    if (min == 0 && max == 1 && step == 1) return {QStringLiteral("No"), QStringLiteral("Yes")};
    // A zero step would never advance v.
    if (step == 0) step = 1;
    // v is 64-bit so v += step cannot wrap past max when max is near the top of uint32_t. With min
    // 20, max 30 and step 5 on row 1, the entries are "2.0", "2.5" and "3.0".
    for (uint64_t v = min; v <= max; v += step)
        entries << (row == kRowVddToVpp ? QString::asprintf("%.1f", static_cast<double>(v) / 10.0)
                                        : QString::number(v));
    return entries;
}

bool HasOnlyValueCharacters(const QString& text) {
    static const QString allowed = QStringLiteral("1234567890.");
    for (QChar c : text)
        if (!allowed.contains(c)) return false;
    return true;
}

Conversion TextToValue(int row, const QString& text, const ClockNames& clocks) {
    Conversion c;
    if (row == kRowClock) {
        // Code gives -1 for an unknown or empty name, which serves as the failure signal.
        c.value = clocks.Code(text);
        c.ok = c.value >= 0;
        if (!c.ok) c.error = QStringLiteral("Unknown \"Clock Speed\": \"%1\"").arg(text);
        return c;
    }
    if (row == kRowVddToVpp || row == kRowVddOff) {
        // Signs, spaces and letters are rejected here with their own message; a text such as
        // "1.2.3" passes this check and fails in the parse below.
        if (!HasOnlyValueCharacters(text)) {
            c.error = QStringLiteral("Invalid character(s): \"%1\". Fix and try again").arg(text);
            return c;
        }
        bool ok = false;
        // Read in the C locale: the point is the decimal point, whatever the user's locale.
        const double v = row == kRowVddToVpp ? QLocale::c().toDouble(text, &ok) : QLocale::c().toInt(text, &ok);
        // !(v >= 0) also rejects NaN, and the 1e6 bound keeps v * 10 within int32_t.
        if (!ok || !(v >= 0) || v > 1e6) {
            c.error = QStringLiteral("Invalid value: \"%1\". Fix and try again").arg(text);
            return c;
        }
        // Whole tenths, truncated as the library keeps them (2.57 is 25), of the
        // decimal typed: the double read from "2.3" is 2.2999999999999998, and
        // must give 23, not 22.
        c.value = static_cast<int32_t>(row == kRowVddToVpp ? std::floor(v * 10.0 * (1.0 + 1e-9)) : std::lround(v));
        c.ok = true;
        return c;
    }
    // Flag rows: only the exact text "No" gives 0. Anything else, including "N/A" or an empty
    // text, gives 1.
    c.value = text == QStringLiteral("No") ? 0 : 1;
    c.ok = true;
    return c;
}

QString FromLibraryText(const char* text) {
    QString out;
    if (text == nullptr) return out;
    // Reading through unsigned char keeps bytes of 0x80 and up from going negative. Bytes
    // 0x80..0x9F go through the table, and every other byte maps to the same code point.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p >= 0x80 && *p < 0xA0) out += QChar(kCp1252High[*p - 0x80]);
        else out += QChar(static_cast<char16_t>(*p));
    }
    return out;
}

QColor FromColorRef(uint32_t colorRef) {
    // The low byte is red, then green, then blue: kColorGreen 0x00AA00 gives (0, 170, 0).
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

QColor ConclusionColor(int level) {
    switch (level) {
        case 1: return FromColorRef(kColorRed);
        case 3: return FromColorRef(kColorGreen);
        // Levels 0 and 2 share black.
        case 0:
        case 2: return FromColorRef(kColorBlack);
        default: return FromColorRef(0xFF0000);            // blue: a level the program does not know
    }
}

std::vector<SummaryGroup> ParseSummaryGroups(const QString& text) {
    std::vector<SummaryGroup> groups;
    // Text before the first colon is ignored. Each head is :name:, and its items run up to the
    // next colon, which also opens the next head: ":A:x=1;y=2:B:z=3" gives A with "x=1;y=2" and B
    // with "z=3".
    qsizetype open = text.indexOf(QLatin1Char(':'));
    while (open >= 0) {
        const qsizetype close = text.indexOf(QLatin1Char(':'), open + 1);
        // A lone trailing colon ends parsing without adding a group.
        if (close < 0) break;
        const qsizetype next = text.indexOf(QLatin1Char(':'), close + 1);
        SummaryGroup g;
        g.name = text.mid(open + 1, close - open - 1);
        g.items = next < 0 ? text.mid(close + 1) : text.mid(close + 1, next - close - 1);
        groups.push_back(g);
        open = next;
    }
    return groups;
}

std::vector<SummaryItem> SplitSummaryItems(const QString& items) {
    std::vector<SummaryItem> rows;
    for (const QString& piece : items.split(QLatin1Char(';'))) {
        // Empty pieces from ";;" or a trailing ";" are skipped.
        if (piece.isEmpty()) continue;
        const qsizetype first = piece.indexOf(QLatin1Char('='));
        if (first < 0) {
            rows.push_back({piece, QString()});
            continue;
        }
        const qsizetype last = piece.lastIndexOf(QLatin1Char('='));
        // The name is the text before the first '=' and the value the text after the last: "a=b=c"
        // gives name "a" and value "c". A piece without '=' keeps an empty value.
        rows.push_back({piece.left(first), piece.mid(last + 1)});
    }
    return rows;
}

QString ConfigFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString folder = base + QStringLiteral("/Velotune");
    // Every path helper comes through here, so the folder is made before any of its files is used.
    QDir().mkpath(folder);
    return folder;
}

QString IniPath() { return ConfigFolder() + QStringLiteral("/Velotune.ini"); }
QString TempConfigPath() { return ConfigFolder() + QStringLiteral("/kiv01_tmp.cfg"); }
QString WorkConfigPath() { return ConfigFolder() + QStringLiteral("/kiv01_work.cfg"); }
QString LockPath() { return ConfigFolder() + QStringLiteral("/Velotune.lock"); }

namespace {

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// mkdir -p: 0, or the system's reason why the folder cannot be there.
int MakeFolder(const QByteArray& path) {
    // The first try covers the common case. Only ENOENT, a missing parent, recurses; the parents
    // are built from the top down before this folder is tried again.
    if (::mkdir(path.constData(), 0777) == 0) return 0;
    int error = errno;
    if (error == ENOENT) {
        const qsizetype slash = path.lastIndexOf('/');
        if (slash <= 0) return error;
        if (const int parent = MakeFolder(path.left(slash)); parent != 0) return parent;
        if (::mkdir(path.constData(), 0777) == 0) return 0;
        error = errno;
    }
    // EEXIST counts as success only when what exists is a folder; a file there gives ENOTDIR.
    if (error != EEXIST) return error;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

InstanceLock::Result InstanceLock::Acquire(const QString& path) {
    // Releasing first means a second Acquire never leaks the earlier descriptor or keeps its lock.
    Release();
    error_.clear();
    const QByteArray file = QFile::encodeName(path);
    const qsizetype slash = file.lastIndexOf('/');
    // A path without a slash, or with only a leading one, has no folder to make.
    if (slash > 0) {
        if (const int error = MakeFolder(file.left(slash)); error != 0) {
            error_ = QStringLiteral("Cannot create the folder \"%1\": %2")
                         .arg(QFile::decodeName(file.left(slash)), SystemReason(error));
            return Result::Failed;
        }
    }
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, and with it the
    // lock.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = QStringLiteral("Cannot open the lock file \"%1\": %2").arg(path, SystemReason(errno));
        return Result::Failed;
    }
    int rc;
    // With LOCK_NB the call returns at once when another process holds the lock. EINTR retries a
    // call that a signal cut short.
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        fd_ = fd;
        return Result::Acquired;
    }
    const int reason = errno;
    ::close(fd);
    // Being held elsewhere is not an error, so Error() stays empty in this case.
    if (reason == EWOULDBLOCK) return Result::HeldElsewhere;
    error_ = QStringLiteral("Cannot lock the file \"%1\": %2").arg(path, SystemReason(reason));
    return Result::Failed;
}

void InstanceLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);  // drops the lock
    fd_ = -1;
}

int ReadLastDevice() {
    QSettings ini(IniPath(), QSettings::IniFormat);
    bool ok = false;
    // The value is stored as text; anything that does not read as a whole number gives -1.
    const int device = ini.value(QStringLiteral("LastSelectedDevice"), -1).toInt(&ok);
    return ok ? device : -1;
}

QString ReadLastHex() {
    QSettings ini(IniPath(), QSettings::IniFormat);
    return ini.value(QStringLiteral("LastSelectedHex"), QStringLiteral("*")).toString();
}

void WriteLastSelection(int device, const QString& hexPath) {
    QSettings ini(IniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("LastSelectedDevice"), QString::number(device));
    ini.setValue(QStringLiteral("LastSelectedHex"), hexPath);
}

bool WriteDeviceConfig(const QString& path, int device) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and only commit replaces path, so a failed or cancelled
    // write leaves any earlier file unchanged.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    // No newline follows the Device line.
    const QByteArray text = QStringLiteral("ProgrammerType=1\nDevice=%1").arg(device).toLatin1();
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace velotune
