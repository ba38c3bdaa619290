#pragma once
// The desktop host's main window: it loads a plug-in by class id, sites the control's surface as
// its central widget and offers the host's commands (methods, results, runs, language). While a
// run is on, the module's waits pump this window's events, so the page repaints and Stop works.
#include <QElapsedTimer>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>

#include "host/core/ModuleClient.h"
#include "host/core/RunEstimate.h"
#include "host/core/RunSession.h"
#include "platform/controls/MenuCommands.h"
#include "platform/framework/AcqData.h"

class QLabel;
class QProgressBar;
class QAction;
class QMenu;

namespace gui {

class MapWindow;
class SettingsMenu;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(kx::InstInfoPtr instrument);
    ~MainWindow() override;

    // Each returns false and shows the problem when it fails.
    bool NewMethod(const host::ModuleKind& kind);
    bool OpenMethod(const std::string& path);
    bool SaveMethod(const std::string& path);
    bool OpenResults(const std::string& path);
    bool ExportTable(const std::string& path);
    bool ExportPicture(const std::string& path);
    // The outcome of the run; Failed also when it could not begin.
    host::RunOutcome RunSamples(const std::vector<host::SampleSpec>& samples, kx::ResType resType,
                                const std::string& results);
    void Stop();
    void SetLanguage(const std::string& code);
    void ShowDetails();  // opens the instrument panel, as its button does
    // View > Map: the colour map of the results on show (spectral plug-in only).
    MapWindow* ShowMap();
    MapWindow* Map() const { return mMap; }

    // Errors go to stderr instead of a message box (screenshots and scripted runs).
    void SetHeadless(bool v) { mHeadless = v; }
    // A status the module shows (AppService.ShowStatus), translated by the module already: the
    // host cannot translate it again, so a language switch clears it.
    void ShowStatus(const std::string& text);
    void ShowError(const std::string& text);
    void Pump(int maxMs);

    host::ModuleClient* Module() const { return mModule.get(); }
    // Tests and headless use: answers a result view's context menu instead of showing it; returns
    // the chosen command's name or "" for none.
    static std::function<std::string(const std::vector<kx::menu::Command>&)> ScriptedMenu;
    SettingsMenu* Settings() const { return mSettings; }
    bool Running() const { return mRunning; }
    const std::string& ServerSpeed() const { return mServerSpeed; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs one entry point of the window: a failure is shown, never passed on to Qt's event loop.
    bool Guarded(const std::function<bool()>& action);
    // A new control of that kind, set up for the instrument and localised, not yet on show.
    std::unique_ptr<host::ModuleClient> MakeModule(const host::ModuleKind& kind);
    void InstallModule(std::unique_ptr<host::ModuleClient> module);
    bool LoadModule(const host::ModuleKind& kind);
    // Shows the method (and results) on the page of its plug-in; a failure leaves the page, the
    // control and the method on show as they were, and passes on.
    bool ShowMethod(const host::ModuleKind& kind, kx::MethodPtr method, kx::AcqDataPtr results);
    host::RunOutcome Run(const std::vector<host::SampleSpec>& samples, kx::ResType resType, const std::string& results);
    bool WriteTable(const std::string& path);
    bool WritePicture(const std::string& path);
    void BuildMenus();
    void Retranslate();
    // The host's own status: a text of the language tables and what follows it (a path), shown in
    // the current language and again in the new one after a switch.
    void ShowHostStatus(const std::string& key, const std::string& detail = "");
    void UpdateActions();
    void FitSurface();
    void UpdateProgress();
    void UpdateTitle();
    double RunClockS() const;  // clock seconds since the run began

    kx::InstInfoPtr mInstrument;
    std::unique_ptr<host::ModuleClient> mModule;
    kx::MethodPtr mMethod;
    std::string mMethodPath;
    kx::AcqDataPtr mResults;
    kx::AcqDataPtr mRunData;  // the container of the run going on
    std::string mServerSpeed;
    QWidget* mArea = nullptr;
    MapWindow* mMap = nullptr;  // made on first use, a child window of this one
    QLabel* mStatus = nullptr;
    std::string mStatusKey, mStatusDetail;  // of the host's status on show; an empty key: none
    QProgressBar* mProgressBar = nullptr;
    std::unique_ptr<host::RunProgress> mProgress;
    double mRunStartS = 0;
    QElapsedTimer mRunTimer, mLastProgress;
    bool mRunning = false;
    bool mHeadless = false;
    bool mCloseAfterRun = false;

    SettingsMenu* mSettings = nullptr;  // the user's configuration; a child of the window
    QMenu *mFileMenu = nullptr, *mNewMenu = nullptr, *mRunMenu = nullptr, *mViewMenu = nullptr, *mLangMenu = nullptr;
    QAction *mNewSpectral = nullptr, *mNewIntensity = nullptr, *mOpenMethod = nullptr, *mSaveMethod = nullptr,
            *mSaveMethodAs = nullptr, *mOpenResults = nullptr, *mExportTable = nullptr, *mExportPicture = nullptr,
            *mQuit = nullptr, *mSamples = nullptr, *mStop = nullptr, *mShowMap = nullptr;
};

}  // namespace gui
