// The credentials prompt: Enter confirms, Escape cancels, fixed size, texts
// applied once at creation.
#include "desktop/testing/DesktopFixture.h"
#include "engine/FormGetAuthentication.h"
#include "i18n/UnitLanguageManagement.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using desktop_testing::AnswerNextDialog;

namespace {

// Sends the key to the focused widget, or to the dialog when nothing has focus, so Return and
// Escape arrive the way a keystroke would and QDialog handles them from there.
void PressKey(QDialog* d, Qt::Key key) {
    QWidget* target = d->focusWidget() ? d->focusWidget() : d;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

class AuthenticationTest : public ::testing::Test {
protected:
    // Each test gets a fresh program folder and settings file, then starts the modules and loads
    // the current language so the LT texts resolve. TearDown stops the modules again.
    void SetUp() override {
        desktop_testing::UseProgramFolder(dir);
        platform::testing::WriteFile(dir.File("velomar.ini"),
                                     desktop_testing::InstalledSettings(dir, ""));
        StartModules();
        LangManager->LoadCurrent();
    }
    void TearDown() override { StopModules(); }
    platform::testing::TempDir dir;
};

} // namespace

// Accepting returns the fields as typed even when they are emptied, replacing the stored values.
// Cancelling leaves the caller's user untouched despite the text typed into the edit.
TEST_F(AuthenticationTest, EnterConfirmsWithWhateverIsTypedEscapeCancels) {
    std::string user = "stored", password = "secret";
    AnswerNextDialog([](QDialog* d) {
        auto* f = static_cast<TFrmGetAuthentication*>(d);
        // The realm is shown with its quotes, exactly as it was passed in.
        EXPECT_EQ(f->lblBasicRealm->text(), "\"Private area\"");
        EXPECT_EQ(f->editUser->text(), "stored");
        EXPECT_EQ(f->editPassword->echoMode(), QLineEdit::Password);
        f->editUser->clear();
        f->editPassword->clear();
        PressKey(d, Qt::Key_Return);
    });
    EXPECT_TRUE(AskCredentialsDialog("\"Private area\"", user, password));
    EXPECT_EQ(user, "");
    EXPECT_EQ(password, "");

    user = "kept";
    AnswerNextDialog([](QDialog* d) {
        static_cast<TFrmGetAuthentication*>(d)->editUser->setText("typed");
        PressKey(d, Qt::Key_Escape);
    });
    EXPECT_FALSE(AskCredentialsDialog("r", user, password));
    EXPECT_EQ(user, "kept");
}

TEST_F(AuthenticationTest, RealmFromTheServerIsShownAsTypedWithControlsEscaped) {
    // In the first case markup stays literal. In the second, ESC, BEL, CR and LF are shown as \x
    // escapes while the printable characters pass through unchanged.
    const std::pair<std::string, QString> cases[] = {
        {"\"<b>Admin</b> <img src=x>\"", "\"<b>Admin</b> <img src=x>\""},
        {"\"a\x1b]0;b\x07\r\nc\"", "\"a\\x1b]0;b\\x07\\x0d\\x0ac\""},
    };
    for (const auto& [sent, shown] : cases) {
        std::string user, password;
        // The expected text is captured by reference under a new name because a structured binding
        // cannot be captured directly.
        AnswerNextDialog([&shown = shown](QDialog* d) {
            QLabel* realm = static_cast<TFrmGetAuthentication*>(d)->lblBasicRealm;
            EXPECT_EQ(realm->textFormat(), Qt::PlainText);
            EXPECT_EQ(realm->text(), shown);
            PressKey(d, Qt::Key_Escape);
        });
        EXPECT_FALSE(AskCredentialsDialog(sent, user, password));
    }
}

// Checks the fixed geometry and default button, and that the language active at creation stays on
// screen until FormShow is called without a sender.
TEST_F(AuthenticationTest, FixedSizeAndTextsOfTheLanguageAtCreation) {
    TFrmGetAuthentication f;
    EXPECT_EQ(f.size(), QSize(396, 160));
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_EQ(f.windowTitle(), "Password Requested");
    EXPECT_EQ(f.cmdAuthorize->geometry(), QRect(233, 125, 75, 25));
    EXPECT_TRUE(f.cmdAuthorize->isDefault());
    LangManager->SetCurrentIndex(-1); // Portuguese, while the window is open
    LangManager->LoadCurrent();
    f.FormShow(&f); // an ordinary show changes nothing
    EXPECT_EQ(f.windowTitle(), "Password Requested");
    // Only the call without a sender picks up the language loaded meanwhile.
    f.FormShow(nullptr);
    EXPECT_EQ(f.windowTitle(), "Senha Requisitada");
}
