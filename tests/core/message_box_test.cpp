/*
 * Tests how the library's boxes reach the user. An installed host callback is asked first and its
 * answer returned unchanged. With no callback and no usable display, the text goes to a writer
 * hook or to stderr and the box's least harmful answer comes back. With a Qt application and a
 * display, a modal QMessageBox titled KIV is shown. The fixture clears the host callback, forces
 * the no-display path and collects written text, restoring both in TearDown; the window tests
 * answer each box from a timer that runs inside the box's own event loop.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/callbacks.h"
#include "kiv_api.h"
#include "ui/message_box.h"

namespace kiv {
namespace {

// One recorded host call; caption is kept as the raw pointer so the tests can check that it is
// null.
struct CallbackCall {
    std::string text;
    const char* caption;
    uint32_t style;
};
// Globals, because the host callback is a plain function pointer with no context to record into.
std::vector<CallbackCall> callbackCalls;
int32_t callbackAnswer = 0;

int32_t KIV_CALL RecordingMessageBox(const char* text, const char* caption, uint32_t style) {
    callbackCalls.push_back({text ? text : "<null>", caption, style});
    return callbackAnswer;
}

struct WrittenText {
    std::string text;
    uint32_t style;
};

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        callbackCalls.clear();
        callbackAnswer = 0;
        // Removes any host callback so the no-display path is reached; the returned callback is
        // put back in TearDown.
        previous_ = KivInstallCBMessageBox(nullptr);
        SetMessageBoxDisplayForTest(MessageBoxDisplay::Never);
        // The lambda captures this, so TearDown must remove the writer before the fixture is
        // destroyed.
        SetMessageBoxTextWriterForTest(
            [this](const char* text, uint32_t style) { written_.push_back({text, style}); });
    }
    void TearDown() override {
        SetMessageBoxTextWriterForTest(nullptr);
        SetMessageBoxDisplayForTest(MessageBoxDisplay::Decide);
        KivInstallCBMessageBox(previous_);
    }

    std::vector<WrittenText> written_;
    KivMessageBoxCallback previous_ = nullptr;
};

enum class Call { Warning, Info, Ask, Show };

struct BoxCase {
    const char* name;
    Call call;
    uint32_t style;  // buttons for Ask, the whole style for Show
    uint32_t expectedStyle;
};

// Runs one of the four entry points the way a case asks; -1 is never returned for a valid Call.
int32_t Invoke(const BoxCase& c, const char* text) {
    switch (c.call) {
        case Call::Warning: return ShowWarningBox(text);
        case Call::Info: return ShowInfoBox(text);
        case Call::Ask: return AskQuestionBox(text, c.style);
        case Call::Show: return ShowMessageBox(text, kMessageBoxCaption, c.style);
    }
    return -1;
}

TEST_F(MessageBoxTest, HandsTheHostCallbackTheTextANullCaptionAndTheStyleAsAsked) {
    // Ask adds the question icon 0x20 to the buttons it is given: MB_YESNO 0x04 becomes 0x24, and
    // MB_YESNOCANCEL 0x03 with MB_DEFBUTTON2 0x100 becomes 0x123. Warnings carry 0x30 and info
    // 0x40.
    const BoxCase cases[] = {
        {"warning", Call::Warning, 0, 0x30},
        {"info", Call::Info, 0, 0x40},
        {"yes/no question", Call::Ask, MB_YESNO, 0x24},
        {"yes/no/cancel, second default", Call::Ask, MB_YESNOCANCEL | MB_DEFBUTTON2, 0x123},
        {"ok/cancel question", Call::Ask, MB_OKCANCEL, 0x21},
        {"stop box", Call::Show, MB_ICONSTOP, 0x10},
    };
    callbackAnswer = 42;  // whatever the host answers comes back unchanged
    KivInstallCBMessageBox(RecordingMessageBox);
    for (const BoxCase& c : cases) {
        callbackCalls.clear();
        EXPECT_EQ(Invoke(c, "Device is code-protected"), 42) << c.name;
        ASSERT_EQ(callbackCalls.size(), 1u) << c.name;
        EXPECT_EQ(callbackCalls[0].text, "Device is code-protected") << c.name;
        // Every entry point, ShowMessageBox with kMessageBoxCaption included, hands the host a
        // null caption.
        EXPECT_EQ(callbackCalls[0].caption, nullptr) << c.name;
        EXPECT_EQ(callbackCalls[0].style, c.expectedStyle) << c.name;
    }
    EXPECT_TRUE(written_.empty()) << "nothing reaches stderr while the host takes the boxes";
}

std::vector<std::string> hostLines;
void KIV_CALL RecordLine(int32_t, const char* line) { hostLines.emplace_back(line); }

TEST_F(MessageBoxTest, AnErrorLineCaptureKeepsTheLinesAndLetsEverythingElseThrough) {
    hostLines.clear();
    // Installing null returns the callback that was in place, saved here and restored at the end.
    const KivErrorLineCallback before = KivInstallCBPutErrorLine(nullptr);
    KivInstallCBMessageBox(RecordingMessageBox);
    callbackAnswer = IDYES;
    // Two passes: one with no host error-line callback and one with RecordLine installed.
    for (KivErrorLineCallback hostCallback : {static_cast<KivErrorLineCallback>(nullptr), &RecordLine}) {
        SCOPED_TRACE(hostCallback ? "host wants the lines" : "host has no error-line callback");
        KivInstallCBPutErrorLine(hostCallback);
        hostLines.clear();
        {
            // While the capture lives, WantsErrorLines is true and each line is kept; questions
            // still go to the host's box callback.
            ErrorLineCapture capture;
            EXPECT_TRUE(WantsErrorLines());
            EXPECT_TRUE(PutErrorLine(kErrorLineHeading, "#Program memory errors"));
            EXPECT_TRUE(PutErrorLine(kErrorLinePlain, "   0000:     2805      3fff"));
            EXPECT_EQ(AskQuestionBox("Go on?", MB_YESNO), IDYES);   // still the host's box
            EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"#Program memory errors",
                                                                  "   0000:     2805      3fff"}));
        }
        // The lines also reached the host when it had a callback of its own, and no one otherwise.
        EXPECT_EQ(hostLines.size(), hostCallback ? 2u : 0u);
        // Gone with the capture: the host's own wish again.
        EXPECT_EQ(WantsErrorLines(), hostCallback != nullptr);
    }
    ASSERT_EQ(callbackCalls.size(), 2u);
    EXPECT_EQ(callbackCalls[0].text, "Go on?");
    KivInstallCBPutErrorLine(before);
}

TEST_F(MessageBoxTest, ReturnsTheHostsAnswerToAQuestionUnchanged) {
    KivInstallCBMessageBox(RecordingMessageBox);
    // Includes 0 and -5, which are no button: the answer is passed through without any check.
    for (int32_t answer : {IDYES, IDNO, IDCANCEL, 0, -5}) {
        callbackAnswer = answer;
        EXPECT_EQ(AskQuestionBox("Overwrite?", MB_YESNO), answer);
    }
}

TEST_F(MessageBoxTest, WithoutDisplayWritesTheTextAndGivesTheSafeAnswerWithSystemModalAdded) {
    // Without a display, each box gets MB_SYSTEMMODAL 0x1000 added, so 0x24 becomes 0x1024. The
    // answer is the one that does least: No where there is one, else Cancel, Abort for
    // abort/retry/ignore, and OK for a single button. A style that is already system-modal stays
    // 0x1010.
    const struct {
        BoxCase box;
        int32_t answer;
    } cases[] = {
        {{"warning", Call::Warning, 0, 0x1030}, IDOK},
        {{"info", Call::Info, 0, 0x1040}, IDOK},
        {{"yes/no", Call::Ask, MB_YESNO, 0x1024}, IDNO},
        {{"yes/no/cancel", Call::Ask, MB_YESNOCANCEL, 0x1023}, IDNO},
        {{"ok/cancel", Call::Ask, MB_OKCANCEL, 0x1021}, IDCANCEL},
        {{"retry/cancel", Call::Ask, MB_RETRYCANCEL, 0x1025}, IDCANCEL},
        {{"abort/retry/ignore", Call::Ask, MB_ABORTRETRYIGNORE, 0x1022}, IDABORT},
        {{"ok question", Call::Ask, MB_OK, 0x1020}, IDOK},
        {{"already system modal", Call::Show, MB_SYSTEMMODAL | MB_ICONSTOP, 0x1010}, IDOK},
    };
    for (const auto& c : cases) {
        written_.clear();
        EXPECT_EQ(Invoke(c.box, "Blank check error"), c.answer) << c.box.name;
        ASSERT_EQ(written_.size(), 1u) << c.box.name;
        EXPECT_EQ(written_[0].text, "Blank check error") << c.box.name;
        EXPECT_EQ(written_[0].style, c.box.expectedStyle) << c.box.name;
    }
}

TEST_F(MessageBoxTest, WithoutDisplayPrintsThePrefixedTextOnStderr) {
    // With no writer installed, the text goes to stderr prefixed "KIV: " and ended by a newline.
    SetMessageBoxTextWriterForTest(nullptr);
    ::testing::internal::CaptureStderr();
    const int32_t answer = AskQuestionBox("Program the device?", MB_YESNO);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KIV: Program the device?\n");
    EXPECT_EQ(answer, IDNO);
}

TEST_F(MessageBoxTest, ANullTextIsShownAsEmpty) {
    // A null text is written as the empty string, and the warning still answers IDOK.
    EXPECT_EQ(ShowWarningBox(nullptr), IDOK);
    ASSERT_EQ(written_.size(), 1u);
    EXPECT_EQ(written_[0].text, "");
}

TEST_F(MessageBoxTest, NeverUsesAWindowWithoutAQtApplication) {
    // Precondition: no Qt application exists yet in this process. Even Always cannot make a
    // display usable without one, so the text is written instead.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    SetMessageBoxDisplayForTest(MessageBoxDisplay::Always);
    EXPECT_FALSE(MessageBoxDisplayUsable());
    EXPECT_EQ(AskQuestionBox("Erase?", MB_YESNO), IDNO);
    EXPECT_EQ(written_.size(), 1u);
}

// A QApplication on the offscreen platform for the tests of the window path.
class MessageBoxWindowTest : public MessageBoxTest {
protected:
    void SetUp() override {
        MessageBoxTest::SetUp();
        // The platform is read when QApplication is constructed, so it must be set before.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override {
        delete app_;
        MessageBoxTest::TearDown();
    }

    // QApplication keeps references to argc and argv, so they must outlive it; static storage
    // does.
    static inline int argc_ = 1;
    static inline char arg0_[] = "test_core";
    static inline char* argv_[] = {arg0_, nullptr};
    QApplication* app_ = nullptr;
};

// Under Decide, the offscreen platform counts as no display. KIV_MESSAGE_BOX_WINDOW set to 1
// allows the window and 0 refuses it, and Always overrides both.
TEST_F(MessageBoxWindowTest, TheOffscreenPlatformCountsAsNoDisplayUnlessOverridden) {
    SetMessageBoxDisplayForTest(MessageBoxDisplay::Decide);
    unsetenv("KIV_MESSAGE_BOX_WINDOW");
    EXPECT_FALSE(MessageBoxDisplayUsable());
    setenv("KIV_MESSAGE_BOX_WINDOW", "1", 1);
    EXPECT_TRUE(MessageBoxDisplayUsable());
    setenv("KIV_MESSAGE_BOX_WINDOW", "0", 1);
    EXPECT_FALSE(MessageBoxDisplayUsable());
    unsetenv("KIV_MESSAGE_BOX_WINDOW");
    SetMessageBoxDisplayForTest(MessageBoxDisplay::Always);
    EXPECT_TRUE(MessageBoxDisplayUsable());
}

struct SeenBox {
    bool found = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool onTop = false;
};

// Once the box runs its event loop: note what it shows and press `press`.
void AnswerNextBox(QMessageBox::StandardButton press, SeenBox& seen) {
    // A zero-delay timer fires only once the modal box's event loop runs, because the call under
    // test blocks until the box closes; seen must outlive that call.
    QTimer::singleShot(0, [press, &seen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr) continue;
            seen.found = true;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.buttons = box->standardButtons();
            seen.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton())
                                                      : QMessageBox::NoButton;
            seen.onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            // button returns null when the box lacks the wanted button, as for NoButton; reject
            // then closes the box without an answer.
            if (QAbstractButton* button = box->button(press)) {
                button->click();
            } else {
                box->reject();
            }
            return;
        }
    });
}

TEST_F(MessageBoxWindowTest, ShowsAModalBoxTitledKivAndReturnsThePressedButton) {
    SetMessageBoxDisplayForTest(MessageBoxDisplay::Always);
    const struct {
        const char* name;
        Call call;
        uint32_t buttons;
        QMessageBox::StandardButton press;
        int32_t answer;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons shown;
        QMessageBox::StandardButton defaultButton;
    } cases[] = {
        {"warning", Call::Warning, 0, QMessageBox::Ok, IDOK, QMessageBox::Warning,
         QMessageBox::Ok, QMessageBox::Ok},
        {"info", Call::Info, 0, QMessageBox::Ok, IDOK, QMessageBox::Information, QMessageBox::Ok,
         QMessageBox::Ok},
        {"yes", Call::Ask, MB_YESNO, QMessageBox::Yes, IDYES, QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
        {"no, second default", Call::Ask, MB_YESNO | MB_DEFBUTTON2, QMessageBox::No, IDNO,
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
        {"cancel", Call::Ask, MB_YESNOCANCEL, QMessageBox::Cancel, IDCANCEL, QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes},
        {"ok of ok/cancel", Call::Ask, MB_OKCANCEL, QMessageBox::Ok, IDOK, QMessageBox::Question,
         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok},
    };
    for (const auto& c : cases) {
        SeenBox seen;
        AnswerNextBox(c.press, seen);
        // expectedStyle is not used on the window path, so it is 0 here.
        const BoxCase box{c.name, c.call, c.buttons, 0};
        EXPECT_EQ(Invoke(box, "Verification error"), c.answer) << c.name;
        ASSERT_TRUE(seen.found) << c.name;
        EXPECT_EQ(seen.title, QString("KIV")) << c.name;
        EXPECT_EQ(seen.text, QString("Verification error")) << c.name;
        EXPECT_EQ(seen.icon, c.icon) << c.name;
        EXPECT_EQ(seen.buttons, c.shown) << c.name;
        EXPECT_EQ(seen.defaultButton, c.defaultButton) << c.name;
        EXPECT_TRUE(seen.onTop) << c.name << ": the library's own box is system-modal";
    }
    EXPECT_TRUE(written_.empty());
}

TEST_F(MessageBoxWindowTest, AQuestionClosedWithoutAnswerCountsAsNo) {
    SetMessageBoxDisplayForTest(MessageBoxDisplay::Always);
    SeenBox seen;
    AnswerNextBox(QMessageBox::NoButton, seen);  // closes the box without a button
    EXPECT_EQ(AskQuestionBox("Continue?", MB_YESNO), IDNO);
    EXPECT_TRUE(seen.found);
}

TEST_F(MessageBoxWindowTest, TheHostCallbackStillComesBeforeAnyWindow) {
    SetMessageBoxDisplayForTest(MessageBoxDisplay::Always);
    callbackAnswer = IDYES;
    KivInstallCBMessageBox(RecordingMessageBox);
    EXPECT_EQ(AskQuestionBox("Erase?", MB_YESNO), IDYES);
    EXPECT_EQ(callbackCalls.size(), 1u);
    // The host answered, so no window was ever created.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

}  // namespace
}  // namespace kiv
