// What Velotune decides without a screen: the row table, the clock names
// through the index map, the texts of a row's value and their conversion
// back, the summary parser, colours and the program's files.
#pragma once
#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace velotune {

constexpr int kRowCount = 11;
constexpr int kRowClock = 0;
constexpr int kRowVddToVpp = 1;
constexpr int kRowVddOff = 2;

inline const QString kNotAvailable = QStringLiteral("N/A");
inline const QString kProgramVersion = QStringLiteral("1.1");
inline const QString kCaption = QStringLiteral("Velotune");
inline const QString kAlreadyActive = QStringLiteral("Velotune Application is already active");
constexpr int kDefaultDevice = 852;

// The control ids of one row in the main dialog; they name the widgets.
struct RowIds {
    int title, beforeSetting, beforeConclusion, afterSetting, afterConclusion, afterCombo;
};
extern const RowIds kRowIds[kRowCount];

// The clock-speed names (in order of speed) mapped to and from the index
// that the settings hold.
class ClockNames {
public:
    ClockNames() = default;
    explicit ClockNames(QStringList bySpeed) : bySpeed_(std::move(bySpeed)) {}
    // The names from the library's advanced data.
    static ClockNames FromLibrary();
    QString Text(uint32_t index) const;    // empty when none
    int Code(const QString& text) const;   // -1 when none
    const QStringList& BySpeed() const { return bySpeed_; }

private:
    QStringList bySpeed_;
};

// The text of a row's value (row 0 through the clock names).
QString ValueText(int row, uint32_t value, const ClockNames& clocks);

// The entries of a value combo for min, max, step: "No"/"Yes" for 0..1 by 1,
// tenths as "%.1f" for row 1, else whole numbers; "N/A" is not included.
QStringList ValueEntries(int row, uint32_t min, uint32_t max, uint32_t step);

// Only "1234567890." may appear in a typed delay.
bool HasOnlyValueCharacters(const QString& text);

// A row's text as the value the library takes; an error text when it cannot
// be read. Rows 1 and 2 first check their characters.
struct Conversion {
    bool ok = false;
    int32_t value = 0;
    QString error;
};
Conversion TextToValue(int row, const QString& text, const ClockNames& clocks);

// A library text (Windows-1252) as shown on screen.
QString FromLibraryText(const char* text);

// A Windows colour value 0x00BBGGRR.
QColor FromColorRef(uint32_t colorRef);
// The colour a verdict is shown in.
// The colours of the conclusions and the legend, as COLORREF values (0x00BBGGRR).
constexpr uint32_t kColorRed = 0x0000FF;
constexpr uint32_t kColorGreen = 0x00AA00;
constexpr uint32_t kColorBlack = 0x000000;
QColor ConclusionColor(int level);

// One group of a summary text with its name=value items.
struct SummaryItem {
    QString name, value;
};
struct SummaryGroup {
    QString name;
    QString items;  // the raw text after the group head
};
std::vector<SummaryGroup> ParseSummaryGroups(const QString& text);
std::vector<SummaryItem> SplitSummaryItems(const QString& items);

// The program's writable folder (the XDG configuration folder) and its files.
QString ConfigFolder();
QString IniPath();
QString TempConfigPath();
QString WorkConfigPath();
QString LockPath();

// The single-instance lock: an flock on a file in the configuration folder,
// held while the object lives. The system drops it with the process, so an
// instance that has gone never keeps the next one out.
class InstanceLock {
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    InstanceLock() = default;
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Makes the file's folder and the file as needed and locks it without
    // waiting.
    Result Acquire(const QString& path);
    void Release();
    // After Failed: what could not be done, on which path, and the system's reason.
    const QString& Error() const { return error_; }

private:
    int fd_ = -1;
    QString error_;
};

// The ini entries ([General] LastSelectedDevice, LastSelectedHex).
int ReadLastDevice();  // -1 when absent
QString ReadLastHex(); // "*" when absent
void WriteLastSelection(int device, const QString& hexPath);

// Writes "ProgrammerType=1" and "Device=N" whole (temporary file and rename);
// false when it could not be written.
bool WriteDeviceConfig(const QString& path, int device);

}  // namespace velotune
