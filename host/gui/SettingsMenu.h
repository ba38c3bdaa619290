#pragma once
// The desktop host's Settings menu: the user's configuration (host::UserConfig, the file that
// `ombrel config` changes too), written as soon as a setting is chosen. What the window must do
// about a change it learns through the callbacks.
#include <QObject>

#include <functional>
#include <string>

#include "host/core/UserConfig.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace gui {

class SettingsMenu : public QObject {
    Q_OBJECT
public:
    SettingsMenu(QMenuBar& bar, QWidget& parent);
    void Retranslate();
    void SetEnabled(bool enabled);

    const host::UserConfig& Config() const { return mConfig; }
    QMenu* Menu() const { return mMenu; }
    QAction* AutoClearAction() const { return mAutoClear; }
    QMenu* LanguageMenu() const { return mLanguage; }

    std::function<void(const std::string&)> ShowError;
    std::function<void(const std::string&)> ShowStatus;  // a key of the language tables, not yet translated
    std::function<void()> AutoClearChanged;                   // apply to the loaded plug-in
    std::function<void(const std::string&)> LanguageChosen;   // switch the window now

private:
    bool Change(const std::string& key, const std::string& value);  // set and save; false: error shown
    void Refresh();  // the menu shows the configuration

    QWidget& mParent;
    host::UserConfig mConfig;
    QMenu* mMenu = nullptr;
    QMenu* mLanguage = nullptr;
    QAction *mAutoClear = nullptr, *mSpeed = nullptr, *mInstrument = nullptr, *mSimulated = nullptr;
};

}  // namespace gui
