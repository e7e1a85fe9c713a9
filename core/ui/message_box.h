// The message service: every box the library shows goes through here, so a
// host can take them over. Whether a message is shown at all (quiet mode) is
// the caller's decision.
//
// Order: the host's message-box callback; else a modal Qt box when the process
// has a Qt application with a usable display; else the text on stderr and the
// safe answer, without waiting for anyone.
#pragma once
#include <cstdint>
#include <functional>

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

// The host callback gets (text, null, style); the library's own box adds
// MB_SYSTEMMODAL to the style. Returns the answer (IDOK, IDYES, ...).
int32_t ShowMessageBox(const char* text, const char* caption, uint32_t style);
int32_t ShowWarningBox(const char* text);                  // MB_ICONEXCLAMATION
int32_t ShowInfoBox(const char* text);                     // MB_ICONINFORMATION
int32_t AskQuestionBox(const char* text, uint32_t buttons);  // buttons | MB_ICONQUESTION

// The answer when nobody can be asked: No where the buttons offer Yes/No,
// Cancel (Abort for abort/retry/ignore) where they offer that, else OK.
int32_t SafeAnswer(uint32_t style);

// Whether the Qt box can be used now: a QApplication exists in this thread
// and its platform shows windows ("offscreen" and "minimal" do not). The
// environment variable KIV_MESSAGE_BOX_WINDOW=1 (or 0) overrides the platform
// test, so headless test runs can drive a real box.
bool MessageBoxDisplayUsable();

// Test hooks.
enum class MessageBoxDisplay { Decide, Never, Always };
// Overrides the platform test (a QApplication is needed in any case).
void SetMessageBoxDisplayForTest(MessageBoxDisplay mode);
// Replaces the stderr writer: gets the text and the style the library's own
// box would have had. An empty function restores stderr.
using MessageBoxTextWriter = std::function<void(const char* text, uint32_t style)>;
void SetMessageBoxTextWriterForTest(MessageBoxTextWriter writer);

}  // namespace kiv
