// What the library has to tell or ask its host: report lines, checksum and
// ID changes, message boxes and questions, the progress callback and a beep.
// The layers below the export layer call the functions here; the export
// layer installs the implementation that routes each event to the host's
// callback, the library's own windows or stderr. Until one is installed a
// silent stand-in writes messages to stderr and gives the safe answer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kiv_api.h"

namespace kiv {

// Message-box styles and answers, with the values hosts already know.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_TYPEMASK = 0xF;
constexpr uint32_t MB_ICONHAND = 0x10;
constexpr uint32_t MB_ICONERROR = MB_ICONHAND;
constexpr uint32_t MB_ICONSTOP = MB_ICONHAND;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr uint32_t MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr uint32_t MB_ICONMASK = 0xF0;
constexpr uint32_t MB_DEFBUTTON1 = 0x000;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
constexpr uint32_t MB_DEFMASK = 0xF00;
constexpr uint32_t MB_SYSTEMMODAL = 0x1000;

constexpr int32_t IDOK = 1;
constexpr int32_t IDCANCEL = 2;
constexpr int32_t IDABORT = 3;
constexpr int32_t IDRETRY = 4;
constexpr int32_t IDIGNORE = 5;
constexpr int32_t IDYES = 6;
constexpr int32_t IDNO = 7;

// The caption of every box the library shows itself.
constexpr const char* kMessageBoxCaption = "KIV";

// Kinds of the verify/read report lines handed to the error-line callback.
constexpr int32_t kErrorLinePlain = 0;
constexpr int32_t kErrorLineHeading = 2;  // begins with "#"
constexpr int32_t kErrorLineDetail = 3;   // a count or an address

class HostEvents {
public:
    virtual ~HostEvents() = default;
    // Each returns true when the host took the event.
    virtual bool ErrorLine(int32_t kind, const char* line) = 0;
    virtual bool WantsErrorLines() = 0;
    virtual bool ChecksumChanged(uint32_t checksum) = 0;
    virtual bool ManIdChanged(uint32_t idSize) = 0;
    // Shows a box (or asks the host to) and returns the answer.
    virtual int32_t MessageBox(const char* text, const char* caption, uint32_t style) = 0;
    // The host's progress callback, null when it installed none.
    virtual KivTestWindowCallback ProgressCallback() = 0;
    virtual void Beep() = 0;
    // A text the user must see while the library is quiet (no boxes, as
    // under the command-line program): a warning or the reason of a
    // failure that the result code alone does not tell. Waits for nobody.
    virtual void Notice(const char* text);
    // Serialization was switched off (the host may have shown its S/N).
    virtual bool SerializationDisabled() { return false; }
};

// Null restores the silent stand-in.
void InstallHostEvents(HostEvents* host);
HostEvents& Host();

bool PutErrorLine(int32_t kind, const char* line);
bool WantsErrorLines();
bool NotifyChecksumChange(uint32_t checksum);
bool NotifyManIdChange(uint32_t idSize);
void ReportNotice(const char* text);
bool NotifySerializationDisabled();

// The host callback gets (text, null, style); the library's own box adds
// MB_SYSTEMMODAL to the style. Returns the answer (IDOK, IDYES, ...).
int32_t ShowMessageBox(const char* text, const char* caption, uint32_t style);
int32_t ShowWarningBox(const char* text);                  // MB_ICONEXCLAMATION
int32_t ShowInfoBox(const char* text);                     // MB_ICONINFORMATION
int32_t AskQuestionBox(const char* text, uint32_t buttons);  // buttons | MB_ICONQUESTION

// A question that took its safe answer because nobody could be asked (no
// host callback, no display): kept until the next operation starts, so
// that the break it caused can say why.
void NoteUnaskedQuestion(const char* text, uint32_t style);
const std::string& UnaskedQuestion();  // "" when none
void ClearUnaskedQuestion();

// The answer when nobody can be asked: No where the buttons offer Yes/No,
// Cancel (Abort for abort/retry/ignore) where they offer that, else OK.
int32_t SafeAnswer(uint32_t style);

// While it lives, the report lines (PutErrorLine) are kept here whether or
// not the host wants them, and still passed on to a host that does; every
// other event goes to the host as before. For a failure's detail that the
// library gives even to hosts without an error-line callback.
class ErrorLineCapture {
public:
    ErrorLineCapture();
    ~ErrorLineCapture();
    ErrorLineCapture(const ErrorLineCapture&) = delete;
    ErrorLineCapture& operator=(const ErrorLineCapture&) = delete;
    const std::vector<std::string>& Lines() const;

private:
    class Forwarder;
    HostEvents* previous_;
    Forwarder* forwarder_;
};

}  // namespace kiv
