/*
 * Shows the terms of use in a dialog that only its two buttons close: Agree accepts it and
 * Disagree rejects it. The constructor builds both texts, one Portuguese and one English, lays
 * them out above the buttons and wires the buttons. ApplyTexts sets the caption and button labels
 * from the current language and shows only the text whose number matches that language's TermID.
 * The constructor calls ApplyTexts itself, and FormShow repeats it when called with a null sender.
 */
#include "desktop/FormTerms.h"

#include "desktop/UnitScreenTexts.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Kept as UTF-8 bytes, which TermsText decodes with QString::fromUtf8 so the accented letters come
// through intact.
const char* const kTermsPortuguese =
    "TERMOS DE USO DO VELOMAR\n\n"
    "1. O Velomar é fornecido gratuitamente, no estado em que se encontra, sem garantia de "
    "qualquer tipo.\n\n"
    "2. Você é responsável pelos arquivos que baixa e pelo respeito aos direitos de quem os "
    "publica.\n\n"
    "3. O programa pode consultar o site do fabricante em busca de atualizações e notícias e "
    "enviar relatórios de uso anônimos; isso pode ser desligado nas preferências.\n\n"
    "4. Em nenhum caso o fabricante responde por perdas ou danos causados pelo uso do "
    "programa.\n\n"
    "Ao clicar em \"Concordo\" você aceita estes termos.";

const char* const kTermsEnglish =
    "VELOMAR TERMS OF USE\n\n"
    "1. Velomar is provided free of charge, as it is, without warranty of any kind.\n\n"
    "2. You are responsible for the files you download and for respecting the rights of "
    "those who publish them.\n\n"
    "3. The program may contact its maker's web site to look for updates and news and may "
    "send anonymous usage reports; this can be turned off in the preferences.\n\n"
    "4. In no event is the maker liable for any loss or damage caused by the use of the "
    "program.\n\n"
    "By clicking \"Agree\" you accept these terms.";

// Builds a read-only text box, so the terms can be scrolled but not changed, and gives it the
// object name passed in.
QPlainTextEdit* TermsText(QWidget* parent, const char* name, const char* text) {
    auto* t = new QPlainTextEdit(parent);
    t->setObjectName(name);
    t->setReadOnly(true);
    t->setPlainText(QString::fromUtf8(text));
    return t;
}

} // namespace

TFrmTerms::TFrmTerms(QWidget* parent) : QDialog(parent) {
    setObjectName("FrmTerms");
    // No border icons: only the two buttons leave it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(480, 360);
    txtTerms1 = TermsText(this, "txtTerms1", kTermsPortuguese);
    txtTerms2 = TermsText(this, "txtTerms2", kTermsEnglish);
    cmdAgree = new QPushButton(this);
    cmdAgree->setObjectName("cmdAgree");
    cmdDisagree = new QPushButton(this);
    cmdDisagree->setObjectName("cmdDisagree");
    // The stretch goes first, so both buttons sit at the right-hand end of the row.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdAgree);
    buttons->addWidget(cmdDisagree);
    auto* all = new QVBoxLayout(this);
    all->addWidget(txtTerms1);
    all->addWidget(txtTerms2);
    all->addLayout(buttons);
    // Disagree calls done(Rejected) directly because reject() is overridden to do nothing; routing
    // it through reject() would leave the dialog open.
    connect(cmdAgree, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdDisagree, &QPushButton::clicked, this, [this] { done(Rejected); });
    // Called last, since it sets texts on the buttons created above.
    ApplyTexts();
}

void TFrmTerms::FormShow(QObject* sender) {
    if (!sender) ApplyTexts();
}

void TFrmTerms::ApplyTexts() {
    setWindowTitle(LT("LicenseForm.Caption"));
    cmdAgree->setText(LT("LicenseForm.Agree"));
    cmdDisagree->setText(LT("LicenseForm.Disagree"));
    const std::string id = LangText("TermID");
    // If TermID is neither "1" nor "2", both texts stay hidden.
    txtTerms1->setVisible(id == "1");
    txtTerms2->setVisible(id == "2");
}

void TFrmTerms::reject() {}
