/*
 * Builds a menu over the user's configuration and saves a choice as soon as it is made. Most
 * actions go through Change, which sets the key, saves, and calls Refresh to bring the menu in
 * line with the configuration; the action's callback follows only on success. The callbacks may be
 * left empty, so they are tested before use. Actions are created without text and Retranslate
 * fills them in, so a switch of language needs no new menu.
 */
#include "host/gui/SettingsMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>

#include <cstdio>

#include "platform/framework/LanguageService.h"

namespace gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
QString Tr(const char* text) { return Q(kx::LanguageService::Instance().Translate(text, text)); }

}  // namespace

// The callbacks cannot be set until the constructor has returned, so a failure to load has no
// other way out than stderr. The parent owns this object through Qt's object tree.
SettingsMenu::SettingsMenu(QMenuBar& bar, QWidget& parent) : QObject(&parent), mParent(parent) {
    std::string error;
    // Before the window shows: a damaged file is told on stderr, and its defaults apply.
    if (!mConfig.Load(error)) std::fprintf(stderr, "ombrel-gui: %s; the defaults apply\n", error.c_str());
    mMenu = bar.addMenu(QString());
    mAutoClear = mMenu->addAction(QString());
    mAutoClear->setCheckable(true);
    // triggered, not toggled: setChecked in Refresh emits toggled, which would lead back into
    // Change.
    connect(mAutoClear, &QAction::triggered, this, [this](bool on) {
        if (Change("AutoClearResults", on ? "true" : "false") && AutoClearChanged) AutoClearChanged();
    });
    mLanguage = mMenu->addMenu(QString());
    // A group is exclusive by default, so ticking one language unticks the one before.
    auto* group = new QActionGroup(this);
    for (const auto& code : kx::LanguageService::Instance().AvailableLanguages()) {
        QAction* a = mLanguage->addAction(Q(code));
        a->setCheckable(true);
        a->setData(Q(code));
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, code] {
            if (Change("Language", code) && LanguageChosen) LanguageChosen(code);
        });
    }
    mMenu->addSeparator();
    mSpeed = mMenu->addAction(QString(), this, [this] {
        bool ok = false;
        // Cancel leaves ok false and nothing is set. The text is not checked here: if Set refuses
        // it, Change shows the reason.
        const QString text = QInputDialog::getText(&mParent, Tr("Simulation Speed"),
                                                   Tr("N times real time, or max (for the next instrument server):"),
                                                   QLineEdit::Normal, Q(mConfig.Speed()), &ok);
        if (ok && Change("Speed", S(text.trimmed())) && ShowStatus)
            ShowStatus("The speed applies to the next instrument server started.");
    });
    mInstrument = mMenu->addAction(QString(), this, [this] {
        const QString f = QFileDialog::getOpenFileName(&mParent, Tr("Instrument Description"), Q(mConfig.Instrument()),
                                                       Tr("Instrument descriptions (*.json)"), nullptr,
                                                       QFileDialog::DontUseNativeDialog);
        if (!f.isEmpty() && Change("Instrument", S(f)) && ShowStatus)
            ShowStatus("The instrument description applies from the next start.");
    });
    mSimulated = mMenu->addAction(QString(), this, [this] {
        // This removes the key instead of setting one, so it cannot use Change and repeats its
        // steps: save, show the error, refresh.
        std::string error;
        if (!mConfig.Unset("Instrument", error) || !mConfig.Save(error)) {
            if (ShowError) ShowError(error);
        } else if (ShowStatus) {
            ShowStatus("The instrument description applies from the next start.");
        }
        Refresh();
    });
    Retranslate();
    Refresh();
}

bool SettingsMenu::Change(const std::string& key, const std::string& value) {
    std::string error;
    // Save runs only when Set has accepted the value, so error holds the reason of the step that
    // failed. Refresh follows in both cases, since Qt has already flipped the check mark by the
    // time the handler runs.
    const bool ok = mConfig.Set(key, value, error) && mConfig.Save(error);
    if (!ok && ShowError) ShowError(error);
    Refresh();
    return ok;
}

void SettingsMenu::Refresh() {
    mAutoClear->setChecked(mConfig.AutoClearResults());
    for (QAction* a : mLanguage->actions()) a->setChecked(S(a->data().toString()) == mConfig.Language());
    mSimulated->setEnabled(mConfig.IsSet("Instrument"));
}

void SettingsMenu::Retranslate() {
    mMenu->setTitle(Tr("&Settings"));
    mAutoClear->setText(Tr("&Clear Results When the Method Changes"));
    mLanguage->setTitle(Tr("Default &Language"));
    mSpeed->setText(Tr("Simulation &Speed..."));
    mInstrument->setText(Tr("&Instrument Description..."));
    mSimulated->setText(Tr("Use the Si&mulated Instrument"));
}

void SettingsMenu::SetEnabled(bool enabled) { mMenu->setEnabled(enabled); }

}  // namespace gui
