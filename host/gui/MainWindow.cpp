/*
 * Shows the page of one plug-in module at a time in a window and runs its method from the menus.
 * mMethod, mMethodPath and mResults describe what the page holds; code that changes them, mModule
 * or mRunning calls UpdateActions and UpdateTitle as needed. User actions go through Guarded,
 * which turns exceptions into error messages. RunSamples wraps Run, which drives a
 * host::RunSession; events handled while it runs let the user stop or close, and mRunning holds
 * back the other actions until it ends.
 */
#include "host/gui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

#include "host/core/Plots.h"
#include "host/core/ResultData.h"
#include "host/gui/MapWindow.h"
#include "host/gui/SettingsMenu.h"
#include "platform/controls/Container.h"
#include "platform/controls/KxGraph.h"
#include "platform/controls/KxPicButton.h"
#include "platform/controls/MenuCommands.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/RunService.h"

namespace gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
QString Tr(const char* text) { return Q(kx::LanguageService::Instance().Translate(text, text)); }
std::string ErrorText(int32_t n) { return kx::ErrorService::Instance().ErrorText(n); }

// Looks through the controls that the surface itself lists. A control of the right name but
// another type does not end the search; nullptr means that none fits.
template <class T>
T* FindControl(kx::UserControl& surface, std::string_view name) {
    for (int32_t i = 0; i < surface.ControlCount(); ++i) {
        auto& c = surface.ControlAt(i);
        if (kx::KeyEquals(c.Name(), name))
            if (auto* t = dynamic_cast<T*>(&c)) return t;
    }
    return nullptr;
}

// The samples of a run, their result type and the results file, as the user enters them.
class SamplesDialog : public QDialog {
public:
    explicit SamplesDialog(QWidget* parent) : QDialog(parent) {
        setWindowTitle(Tr("Samples"));
        auto* layout = new QVBoxLayout(this);
        mTable = new QTableWidget(1, 2, this);
        mTable->setHorizontalHeaderLabels({Tr("Name"), Tr("Concentration")});
        mTable->horizontalHeader()->setStretchLastSection(true);
        // The first row comes with a name, so a user with a single sample need only choose the
        // file.
        mTable->setItem(0, 0, new QTableWidgetItem("Sample 1"));
        layout->addWidget(mTable);
        auto* rowButtons = new QHBoxLayout;
        auto* add = new QPushButton(Tr("Add Sample"), this);
        auto* remove = new QPushButton(Tr("Remove Sample"), this);
        rowButtons->addWidget(add);
        rowButtons->addWidget(remove);
        rowButtons->addStretch();
        layout->addLayout(rowButtons);
        connect(add, &QPushButton::clicked, this, [this] {
            const int r = mTable->rowCount();
            mTable->insertRow(r);
            mTable->setItem(r, 0, new QTableWidgetItem(QString("Sample %1").arg(r + 1)));
        });
        connect(remove, &QPushButton::clicked, this, [this] {
            // The last remaining row cannot be removed. With no current cell, the bottom row goes.
            if (mTable->rowCount() > 1) mTable->removeRow(mTable->currentRow() >= 0 ? mTable->currentRow() : mTable->rowCount() - 1);
        });
        auto* form = new QFormLayout;
        mResType = new QComboBox(this);
        // The number travels as item data because the order in the box differs from it: index 0 is
        // type 3. The first item is the preselected one and agrees with the initial resType.
        mResType->addItem(Tr("3: sample"), 3);
        mResType->addItem(Tr("1: standard"), 1);
        mResType->addItem(Tr("2: other"), 2);
        form->addRow(Tr("Result type"), mResType);
        auto* fileRow = new QHBoxLayout;
        mFile = new QLineEdit(this);
        auto* browse = new QPushButton(Tr("Browse..."), this);
        fileRow->addWidget(mFile);
        fileRow->addWidget(browse);
        // Alt+F reaches the one field a run cannot do without.
        auto* fileLabel = new QLabel(Tr("Results &file"), this);
        fileLabel->setBuddy(mFile);
        form->addRow(fileLabel, fileRow);
        layout->addLayout(form);
        connect(browse, &QPushButton::clicked, this, [this] {
            QString f = QFileDialog::getSaveFileName(this, Tr("Results file"), mFile->text(), Tr("Results (*.sqlite)"),
                                                     nullptr, QFileDialog::DontUseNativeDialog);
            if (!f.isEmpty()) {
                mFile->setText(f);
                // Kept apart from the field, so that a name edited after browsing no longer
                // matches and Collect asks about it.
                mBrowsed = f;
            }
        });
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Ok)->setText(Tr("Run"));
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, [this] {
            std::string error;
            // Accepts only what Collect has checked. A refusal without a text means the user
            // declined to replace a file; the dialog then stays open and says nothing more.
            if (Collect(error)) accept();
            else if (!error.empty()) QMessageBox::warning(this, Tr("Samples"), Q(error));
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        resize(460, 360);
    }
    // These hold the user's entries once exec has returned Accepted; after a refused attempt they
    // may be partly filled.
    std::vector<host::SampleSpec> samples;
    kx::ResType resType = 3;
    std::string file;

private:
    // Reads the widgets into the public fields and returns false at the first problem. The samples
    // are cleared first, so a second attempt after a refusal does not list them twice.
    bool Collect(std::string& error) {
        samples.clear();
        for (int r = 0; r < mTable->rowCount(); ++r) {
            auto* n = mTable->item(r, 0);
            auto* c = mTable->item(r, 1);
            std::string text = n ? S(n->text()) : "";
            // Builds the text ParseSampleSpec reads, which splits at the last '='. "a=b" with
            // concentration 2 gives "a=b=2", so the name stays "a=b"; without a concentration the
            // same name would be read as sample "a" with concentration "b" and refused. A
            // concentration without a name gives "=2" and is refused too.
            if (c && !c->text().trimmed().isEmpty()) text += "=" + S(c->text().trimmed());
            // Rows left empty are skipped, not refused.
            if (text.empty()) continue;
            host::SampleSpec s;
            if (!host::ParseSampleSpec(text, s, error)) return false;
            samples.push_back(s);
        }
        if (samples.empty()) {
            error = S(Tr("Enter at least one sample."));
            return false;
        }
        resType = mResType->currentData().toInt();
        file = S(mFile->text().trimmed());
        if (file.empty()) {
            error = S(Tr("Choose the results file."));
            return false;
        }
        // A typed name of a file that exists would replace it unasked (Browse asks itself).
        std::error_code ec;
        // The question comes last in the chain, so it is asked only for an existing file not
        // chosen through Browse. No is the default button, and closing the box counts as No.
        if (Q(file) != mBrowsed && std::filesystem::exists(file, ec) &&
            QMessageBox::question(this, Tr("Samples"), Q(file + "\n" + S(Tr("exists already. Replace it?"))),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            error.clear();
            return false;
        }
        return true;
    }
    QString mBrowsed;  // the file chosen with Browse..., whose dialog asked before replacing it
    QTableWidget* mTable;
    QComboBox* mResType;
    QLineEdit* mFile;
};

}  // namespace

// When set, this stands in for the popup menu: it gets the commands and returns the name of the
// chosen one, or an empty text for none.
std::function<std::string(const std::vector<kx::menu::Command>&)> MainWindow::ScriptedMenu;

MainWindow::MainWindow(kx::InstInfoPtr instrument) : mInstrument(std::move(instrument)) {
    mArea = new QWidget(this);
    // Resizes of the area arrive in eventFilter, which refits the module's surface.
    mArea->installEventFilter(this);
    setCentralWidget(mArea);
    mStatus = new QLabel(this);
    mProgressBar = new QProgressBar(this);
    // A thousand steps, matching the scale UpdateProgress applies to the fraction done.
    mProgressBar->setRange(0, 1000);
    mProgressBar->setMaximumWidth(260);
    mProgressBar->setTextVisible(true);
    mProgressBar->hide();
    statusBar()->addWidget(mStatus, 1);
    statusBar()->addPermanentWidget(mProgressBar);
    BuildMenus();
    // The result views' context menus come to the host, which shows the commands their codes name.
    kx::menu::HostMenu = [this](const kx::menu::MenuRequest& req) {
        // False means that the host has shown no menu for the request. Once a menu was shown the
        // result is true, even if the user chose nothing.
        if (!mModule || mRunning) return false;
        const int32_t announced = req.graph ? mModule->GraphMenuCode() : mModule->SpreadMenuCode();
        if (announced == 0 || announced != req.popupCode) return false;  // not a result view
        const auto commands = kx::menu::CommandsOf(announced, req.graph);
        if (commands.empty()) return false;
        std::string chosen;
        if (ScriptedMenu) {
            chosen = ScriptedMenu(commands);
        } else {
            QMenu menu(this);
            for (const auto& c : commands) {
                QAction* a = menu.addAction(Q(kx::LanguageService::Instance().Translate(c.caption, c.caption)));
                // The action carries the command's own name, because the visible caption changes
                // with the language.
                a->setData(Q(c.name));
            }
            if (QAction* a = menu.exec(QPoint(req.screenX, req.screenY))) chosen = S(a->data().toString());
        }
        if (!chosen.empty())
            Guarded([&] {
                mModule->HandleMenuCommand(req.graph ? "Graph" : "Table", chosen);
                return true;
            });
        return true;
    };
    resize(1280, 900);
    UpdateActions();
    UpdateTitle();
}

MainWindow::~MainWindow() {
    // The handler captures this window, so it must be gone before the members it uses are.
    kx::menu::HostMenu = nullptr;
    // The surface goes back to the control before the window deletes its children.
    mModule.reset();
}

// Creates menus and actions without captions; Retranslate supplies the texts, so a change of
// language need not rebuild them.
void MainWindow::BuildMenus() {
    mFileMenu = menuBar()->addMenu(QString());
    mNewMenu = mFileMenu->addMenu(QString());
    mNewSpectral = mNewMenu->addAction(QString(), this, [this] { NewMethod(*host::FindModuleByName("spectral")); });
    mNewIntensity = mNewMenu->addAction(QString(), this, [this] { NewMethod(*host::FindModuleByName("intensity")); });
    mOpenMethod = mFileMenu->addAction(QString(), this, [this] {
        QString f = QFileDialog::getOpenFileName(this, Tr("Open Method"), QString(), Tr("Methods (*.json)"), nullptr,
                                                 QFileDialog::DontUseNativeDialog);
        if (!f.isEmpty()) OpenMethod(S(f));
    });
    mSaveMethod = mFileMenu->addAction(QString(), this, [this] {
        // NewMethod and OpenResults clear the path, so the first save after either asks for a
        // name.
        std::string path = mMethodPath;
        if (path.empty())
            path = S(QFileDialog::getSaveFileName(this, Tr("Save Method"), QString(), Tr("Methods (*.json)"), nullptr,
                                                  QFileDialog::DontUseNativeDialog));
        if (!path.empty()) SaveMethod(path);
    });
    mSaveMethodAs = mFileMenu->addAction(QString(), this, [this] {
        QString f = QFileDialog::getSaveFileName(this, Tr("Save Method"), Q(mMethodPath), Tr("Methods (*.json)"),
                                                 nullptr, QFileDialog::DontUseNativeDialog);
        if (!f.isEmpty()) SaveMethod(S(f));
    });
    mFileMenu->addSeparator();
    mOpenResults = mFileMenu->addAction(QString(), this, [this] {
        QString f = QFileDialog::getOpenFileName(this, Tr("Open Results"), QString(), Tr("Results (*.sqlite)"), nullptr,
                                                 QFileDialog::DontUseNativeDialog);
        if (!f.isEmpty()) OpenResults(S(f));
    });
    mExportTable = mFileMenu->addAction(QString(), this, [this] {
        QString f = QFileDialog::getSaveFileName(this, Tr("Export Table"), QString(),
                                                 Tr("Tables (*.tsv *.csv);;Excitation-emission matrix (*.eem.csv)"),
                                                 nullptr, QFileDialog::DontUseNativeDialog);
        if (!f.isEmpty()) ExportTable(S(f));
    });
    mExportPicture = mFileMenu->addAction(QString(), this, [this] {
        QString f = QFileDialog::getSaveFileName(this, Tr("Export Picture"), QString(), Tr("Pictures (*.png *.svg)"),
                                                 nullptr, QFileDialog::DontUseNativeDialog);
        if (!f.isEmpty()) ExportPicture(S(f));
    });
    mFileMenu->addSeparator();
    mQuit = mFileMenu->addAction(QString(), this, &QWidget::close);

    mRunMenu = menuBar()->addMenu(QString());
    mSamples = mRunMenu->addAction(QString(), this, [this] {
        SamplesDialog dlg(this);
        // RunSamples takes the samples and the file name by reference; the dialog object stays
        // alive until the run has returned.
        if (dlg.exec() == QDialog::Accepted) RunSamples(dlg.samples, dlg.resType, dlg.file);
    });
    mStop = mRunMenu->addAction(QString(), this, [this] { Stop(); });

    mViewMenu = menuBar()->addMenu(QString());
    mShowMap = mViewMenu->addAction(QString(), this, [this] { ShowMap(); });
    mLangMenu = mViewMenu->addMenu(QString());
    for (const auto& code : kx::LanguageService::Instance().AvailableLanguages())
        mLangMenu->addAction(Q(kx::LanguageService::Instance().LanguageName(code)), this,
                             [this, code] { SetLanguage(code); });

    // Settings: the user's configuration, as `ombrel config` changes it.
    mSettings = new SettingsMenu(*menuBar(), *this);
    mSettings->ShowError = [this](const std::string& text) { ShowError(text); };
    mSettings->ShowStatus = [this](const std::string& key) { ShowHostStatus(key); };
    mSettings->LanguageChosen = [this](const std::string& code) { SetLanguage(code); };
    mSettings->AutoClearChanged = [this] {
        // A loaded module gets the changed setting by a new SetupModule; a module made later
        // receives it in MakeModule.
        if (mModule) host::ApplyUserSettings(*mModule, mSettings->Config().AutoClearResultsSetting());
    };
    // Comes last, as it sets texts on the menus and actions created above.
    Retranslate();
}

void MainWindow::Retranslate() {
    mFileMenu->setTitle(Tr("&File"));
    mNewMenu->setTitle(Tr("&New Method"));
    mNewSpectral->setText(Tr("&Spectral (a scan per entry)"));
    mNewIntensity->setText(Tr("&Intensity (a reading per entry)"));
    mOpenMethod->setText(Tr("&Open Method..."));
    mSaveMethod->setText(Tr("&Save Method"));
    mSaveMethodAs->setText(Tr("Save Method &As..."));
    mOpenResults->setText(Tr("Open &Results..."));
    mExportTable->setText(Tr("Export &Table..."));
    mExportPicture->setText(Tr("Export &Picture..."));
    mQuit->setText(Tr("&Quit"));
    mRunMenu->setTitle(Tr("&Run"));
    mSamples->setText(Tr("&Samples..."));
    mStop->setText(Tr("S&top"));
    mViewMenu->setTitle(Tr("&View"));
    mLangMenu->setTitle(Tr("&Language"));
    mShowMap->setText(Tr("&Map"));
    if (mMap) mMap->Retranslate();
    if (mSettings) mSettings->Retranslate();
    // A host status is kept as key and detail, so it can be composed again in the new language. A
    // text that came from the module has no key here and is cleared instead, unless a run is going
    // on.
    if (!mStatusKey.empty()) ShowHostStatus(mStatusKey, mStatusDetail);
    else if (!mRunning) mStatus->clear();
}

// Brings the menus and the map in line with mModule, mResults and mRunning, and must be called
// after a change to one of them. During a run only stopping and showing the map stay available
// among the actions set here.
void MainWindow::UpdateActions() {
    const bool idle = !mRunning;
    for (QAction* a : {mNewSpectral, mNewIntensity, mOpenMethod, mOpenResults, mQuit}) a->setEnabled(idle);
    mSaveMethod->setEnabled(idle && mModule);
    mSaveMethodAs->setEnabled(idle && mModule);
    mExportTable->setEnabled(idle && mResults);
    mExportPicture->setEnabled(idle && mModule);
    mSamples->setEnabled(idle && mModule);
    mStop->setEnabled(mRunning);
    mLangMenu->setEnabled(idle);
    const bool spectral = mModule && mModule->Kind().scans;
    mShowMap->setEnabled(spectral);
    if (mMap && !spectral) mMap->hide();
    // The map shows the results on show; during a run, the run's container (RunSamples).
    if (mMap && spectral && idle && mMap->Results() != mResults) mMap->SetResults(mResults);
    if (mSettings) mSettings->SetEnabled(idle);
}

MapWindow* MainWindow::ShowMap() {
    // Only a module that scans has a map; for others the result is nullptr. The window is created
    // on first use, and one opened in the middle of a run starts with the run's container.
    if (!mModule || !mModule->Kind().scans) return nullptr;
    if (!mMap) {
        mMap = new MapWindow(this);
        mMap->SetResults(mRunning ? mRunData : mResults);
    }
    mMap->show();
    mMap->raise();
    return mMap;
}

void MainWindow::UpdateTitle() {
    std::string title = "ombrel-gui";
    if (mModule) title += " - " + mModule->Kind().name;
    // Only the file name is shown, so /m/dye.json ends the title with "dye.json".
    if (!mMethodPath.empty()) title += " - " + std::filesystem::path(mMethodPath).filename().string();
    setWindowTitle(Q(title));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mArea && event->type() == QEvent::Resize) FitSurface();
    // The resize is only observed; the base class still decides whether the event goes on to the
    // area.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::FitSurface() {
    // Resizes also arrive while no module is loaded; InstallModule calls this again once the
    // surface is sited.
    if (!mModule) return;
    // The control lays its page out for its size in twips.
    mModule->Surface().Move(0, 0, mArea->width() * kx::kTwipsPerPixel, mArea->height() * kx::kTwipsPerPixel);
}

// Runs an action and returns its result. An exception becomes an error message and false; as the
// action may have broken off between two changes of state, the menus and title are then refreshed
// here. An action that returns normally has to refresh them itself.
bool MainWindow::Guarded(const std::function<bool()>& action) {
    try {
        return action();
    } catch (const ax::Failure& f) {
        // A failure without a description is shown by the text registered for its number.
        ShowError(f.Description().empty() ? ErrorText(f.Number()) : f.Description());
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    UpdateActions();
    UpdateTitle();
    return false;
}

// Makes and prepares a module without putting it on show. Null means that the plug-in could not be
// loaded. A failing preparation step is reported with its name, but the module is still returned.
std::unique_ptr<host::ModuleClient> MainWindow::MakeModule(const host::ModuleKind& kind) {
    std::unique_ptr<host::ModuleClient> module;
    try {
        module = std::make_unique<host::ModuleClient>(kind);
    } catch (const ax::Failure& f) {
        ShowError(S(Tr("The plug-in cannot be loaded:")) + " " + f.Description());
        return nullptr;
    }
    std::string step;
    host::ServerFacts facts;
    if (int32_t r = host::PrepareModule(*module, mInstrument, step, &facts,
                                        mSettings->Config().AutoClearResultsSetting()))
        ShowError(step + ": " + ErrorText(r));
    // Stays empty when preparation ended before the server was asked, or when the server gave no
    // speed.
    mServerSpeed = facts.speed;
    module->LocalizeControl();
    return module;
}

// Puts a prepared module on show. The results are dropped with the old module, so a caller that
// has new ones must set mResults afterwards. The surface is sited before FitSurface gives it the
// size of the area.
void MainWindow::InstallModule(std::unique_ptr<host::ModuleClient> module) {
    // The old control gives its surface back before it goes.
    mModule.reset();
    mResults.reset();
    mModule = std::move(module);
    mModule->Site(mArea);
    FitSurface();
    mModule->DisplayPage(1, false);
    UpdateActions();
    UpdateTitle();
}

bool MainWindow::LoadModule(const host::ModuleKind& kind) {
    // Kinds are compared by address, so the caller must pass the registered object and not a copy
    // of it. A module of the same kind stays loaded with its page as it is.
    if (mModule && &mModule->Kind() == &kind) return true;
    auto module = MakeModule(kind);
    if (!module) return false;
    InstallModule(std::move(module));
    return true;
}

// Loads a method, and results if given, into the page without touching mMethod or mMethodPath; the
// caller sets those on success. False means that the plug-in could not be made, while a method
// that cannot be shown leaves as an exception.
bool MainWindow::ShowMethod(const host::ModuleKind& kind, kx::MethodPtr method, kx::AcqDataPtr results) {
    auto show = [&](host::ModuleClient& module) {
        module.LoadMethod(method);
        // Lays the result views out for the method: a method the views cannot show fails here.
        module.ClearAcqData();
        if (results) module.LoadAcqData(results);
    };
    if (mModule && &mModule->Kind() == &kind) {
        // The page as it is, so that a method that cannot be shown leaves it so.
        auto before = std::make_shared<kx::Method>();
        // When the page holds input the module refuses, the method last opened, created or saved
        // is what gets restored. That may be null, in which case the page is cleared.
        if (mModule->UpdateMethod(before) != 0) before = mMethod;
        try {
            show(*mModule);
        } catch (...) {
            // A second failure while restoring is swallowed, so that the rethrow below passes on
            // the first one, which tells why the method could not be shown.
            try {
                if (before) mModule->LoadMethod(before);
                else mModule->ClearMethod();
                mModule->ClearAcqData();
                if (mResults) mModule->LoadAcqData(mResults);
            } catch (...) {
            }
            throw;
        }
        return true;
    }
    // Another plug-in: the new control takes the method before it replaces the one on show.
    auto module = MakeModule(kind);
    if (!module) return false;
    // If this throws, only the new module is destroyed; the one on show and its results are
    // untouched.
    show(*module);
    InstallModule(std::move(module));
    return true;
}

bool MainWindow::NewMethod(const host::ModuleKind& kind) {
    return Guarded([&] {
        if (!LoadModule(kind)) return false;
        // LoadModule keeps a module of the same kind with its page, so the page is cleared
        // explicitly.
        mModule->ClearMethod();
        mMethod = std::make_shared<kx::Method>();
        mMethodPath.clear();
        mResults.reset();
        UpdateActions();
        UpdateTitle();
        return true;
    });
}

bool MainWindow::OpenMethod(const std::string& path) {
    return Guarded([&] {
        // A file that cannot be loaded throws before a member has changed.
        kx::MethodPtr method = kx::Method::LoadFromFile(path);
        const host::ModuleKind* kind = host::FindModuleByTag(method->ModuleTag());
        if (!kind) {
            ShowError(path + ": " + S(Tr("the method belongs to no known plug-in")) + " (\"" + method->ModuleTag() +
                      "\")");
            return false;
        }
        if (!ShowMethod(*kind, method, nullptr)) return false;
        // Set only after ShowMethod has succeeded, so after a failed attempt the path, the method
        // and the results still belong together.
        mMethod = method;
        mMethodPath = path;
        mResults.reset();
        UpdateActions();
        UpdateTitle();
        return true;
    });
}

bool MainWindow::SaveMethod(const std::string& path) {
    return Guarded([&] {
        if (!mModule) return false;
        if (!mMethod) mMethod = std::make_shared<kx::Method>();
        // The user's edits live in the page until this call stores them in mMethod. If the module
        // refuses them, no file is written and the path stays as it was.
        if (int32_t r = mModule->UpdateMethod(mMethod)) {
            ShowError(ErrorText(r));
            return false;
        }
        mMethod->SaveToFile(path);
        mMethodPath = path;
        ShowHostStatus("Method saved:", path);
        UpdateTitle();
        return true;
    });
}

bool MainWindow::OpenResults(const std::string& path) {
    return Guarded([&] {
        kx::AcqDataPtr data = kx::AcqData::Open(path);
        auto method = data->AcqMethod();
        const host::ModuleKind* kind = method ? host::FindModuleByTag(method->ModuleTag()) : nullptr;
        if (!kind) {
            ShowError(path + ": " + S(Tr("the results belong to no known plug-in")));
            return false;
        }
        // The page shows the method the results were measured with, then the results.
        auto copy = method->Clone();
        if (!ShowMethod(*kind, copy, data)) return false;
        mMethod = copy;
        mMethodPath.clear();
        // Must follow ShowMethod, since InstallModule resets mResults when the plug-in changes.
        mResults = data;
        ShowHostStatus("Results:", path);
        UpdateActions();
        UpdateTitle();
        return true;
    });
}

bool MainWindow::ExportTable(const std::string& path) {
    return Guarded([&] { return WriteTable(path); });
}

bool MainWindow::WriteTable(const std::string& path) {
    if (!mResults) return false;
    try {
        auto samples = host::ListSamples(*mResults);
        std::string text;
        // Only the ending is compared in lower case; the file is written under the name as given.
        auto lower = path;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Tested before ".csv", which is also an ending of ".eem.csv". So "r.EEM.CSV" gives the
        // matrix, "r.csv" comma-separated values, and other names tab-separated ones.
        if (lower.size() > 8 && lower.compare(lower.size() - 8, 8, ".eem.csv") == 0) {
            if (!host::IsSpectral(*mResults) || samples.empty()) {
                ShowError(S(Tr("A matrix needs a spectral result.")));
                return false;
            }
            // A matrix holds one sample, and the last one listed is taken.
            text = host::EemText(host::ReadSpectral(*mResults, samples.back()));
        } else {
            const bool csv = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".csv") == 0;
            text = host::TableText(host::BuildTable(*mResults, samples, nullptr),
                                   csv ? host::TableFormat::Csv : host::TableFormat::Tsv);
        }
        QFile f(Q(path));
        // A write that takes fewer bytes than the text has counts as failed, just like a file that
        // cannot be opened.
        if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
            ShowError(path + ": " + S(f.errorString()));
            return false;
        }
    } catch (const ax::Failure& f) {
        ShowError(f.Description());
        return false;
    }
    ShowHostStatus("Table written:", path);
    return true;
}

bool MainWindow::ExportPicture(const std::string& path) {
    return Guarded([&] { return WritePicture(path); });
}

bool MainWindow::WritePicture(const std::string& path) {
    if (!mModule) return false;
    // The picture comes from the graph control on the page, not from mResults, so it can be
    // exported before there are results.
    auto* graph = FindControl<kx::KxGraph>(mModule->Surface(), "KxGResult");
    if (!graph) {
        ShowError(S(Tr("This page has no result graph.")));
        return false;
    }
    if (int32_t r = graph->ExportPicture(path)) {
        ShowError(ErrorText(r));
        return false;
    }
    ShowHostStatus("Picture written:", path);
    return true;
}

void MainWindow::ShowDetails() {
    Guarded([&] {
        if (!mModule) return false;
        // A page without this button is left as it is.
        if (auto* b = FindControl<kx::KxPicButton>(mModule->Surface(), "KxPShowDetails")) b->Press();
        return true;
    });
}

// Calls Run and cleans up if it throws. The outcome then stays Failed, as Run did not get to
// return one.
host::RunOutcome MainWindow::RunSamples(const std::vector<host::SampleSpec>& samples, kx::ResType resType,
                                        const std::string& results) {
    host::RunOutcome outcome = host::RunOutcome::Failed;
    // A call that arrives while a run is going on must not reset the state that belongs to the
    // outer run.
    const bool wasRunning = mRunning;
    if (!Guarded([&] {
            outcome = Run(samples, resType, results);
            return true;
        }) &&
        !wasRunning) {
        // A failure in the middle of a run: the window is ready for the next.
        mRunning = false;
        mRunData.reset();
        mProgressBar->hide();
        mProgress.reset();
        try {
            // Errors here are swallowed so that the menus are still enabled and a postponed close
            // still happens.
            if (mModule) mModule->DisplayPage(1, false);
        } catch (...) {
        }
        UpdateActions();
        if (mCloseAfterRun) close();
    }
    return outcome;
}

host::RunOutcome MainWindow::Run(const std::vector<host::SampleSpec>& samples, kx::ResType resType,
                                 const std::string& results) {
    // Events are handled during a run, so a second request can come in before the first has ended;
    // it is turned away here.
    if (!mModule || mRunning) return host::RunOutcome::Failed;
    if (!mMethod) mMethod = std::make_shared<kx::Method>();
    std::error_code ec;
    // Compares the files themselves, so "./m.json" and "m.json" count as the same. For a results
    // file that does not exist yet the answer is false, without an exception.
    if (!mMethodPath.empty() && std::filesystem::equivalent(mMethodPath, results, ec)) {
        ShowError(results + ": " + S(Tr("that is the method file; the results need a file of their own")));
        return host::RunOutcome::Failed;
    }
    host::RunSession session(*mModule);
    // A method the module refuses never touches a results file.
    if (host::RunResult checked = session.CheckMethod(mMethod); checked.badMethod) {
        ShowError(checked.errorText);
        return host::RunOutcome::Failed;
    }
    kx::AcqDataPtr data;
    try {
        data = kx::AcqData::Create(results, std::filesystem::path(results).stem().string(), true);
    } catch (const ax::Failure& f) {
        ShowError(f.Description());
        return host::RunOutcome::Failed;
    }
    // Set only after the checks that can refuse the run, so the early returns above have nothing
    // to undo.
    mRunning = true;
    UpdateActions();
    mProgress = std::make_unique<host::RunProgress>(
        host::EstimateRun(*mMethod, mModule->Kind().scans, host::MechanicsOf(*mInstrument)),
        static_cast<int>(samples.size()));
    // Two clocks start together: the AppService's, which the progress estimate follows, and a real
    // one. UpdateProgress compares them.
    mRunStartS = kx::AppService::Instance().GetTime() / 100.0;
    mRunTimer.start();
    mProgress->Start(0);
    mProgressBar->setValue(0);
    mProgressBar->show();
    session.SampleStarted = [&](int no, const host::SampleSpec&) { mProgress->SampleStarted(no, RunClockS()); };
    // Entries of a scanning module are counted here; those of the other kind are counted in
    // ShowStatus, so neither is counted twice.
    session.EntryMeasured = [&] {
        if (mModule->Kind().scans) mProgress->EntryDone(RunClockS());
        UpdateProgress();
        if (mMap) mMap->EntryStored();
    };
    // Lets ShowMap find the growing container if the map is first opened during the run; a map
    // that already exists gets it directly.
    mRunData = data;
    if (mMap) mMap->SetResults(data);
    mModule->DisplayPage(2, true);
    // Returns only when the run has ended. The callbacks above refer to local variables and to
    // mProgress, so both must last until then.
    const host::RunResult result = session.Run(mMethod, data, samples, resType);
    mModule->DisplayPage(1, false);
    mProgressBar->hide();
    mProgress.reset();
    mRunning = false;
    // With replacedNothing the container was discarded, so there are no results to show or export.
    mResults = result.replacedNothing ? nullptr : data;
    mRunData.reset();
    // Needs mRunning and mResults in their final state, as it enables the export and gives the map
    // its container.
    UpdateActions();
    // UpdateActions skips a map that already has this container, so the last entries and the end
    // of the run are brought in here.
    if (mMap) mMap->Refresh();
    switch (result.outcome) {
        case host::RunOutcome::Completed: ShowHostStatus("Run completed:", results); break;
        case host::RunOutcome::Stopped: ShowHostStatus("Run stopped:", results); break;
        case host::RunOutcome::Failed: ShowError(result.errorText); break;
    }
    // Carries out a close that closeEvent postponed. mRunning must already be false, or the close
    // would be put off again.
    if (mCloseAfterRun) close();
    return result.outcome;
}

void MainWindow::Stop() {
    if (!mRunning) return;
    // The module's stop acts on a running command; one that comes between two commands (at high
    // speed nearly always) would be lost, so the run also ends after the current entry.
    kx::AppService::Instance().RequestStop(true);
    kx::RunService::Instance().SetStopPending(true);
    ShowHostStatus("Stop requested");
}

// Seconds since the run began on the AppService's clock, which need not pass at the speed of real
// time.
double MainWindow::RunClockS() const { return kx::AppService::Instance().GetTime() / 100.0 - mRunStartS; }

void MainWindow::UpdateProgress() {
    if (!mProgress) return;
    const double now = RunClockS();
    const double real = mRunTimer.elapsed() / 1000.0;
    // Real seconds per second of the run's clock, used to turn the remaining time into the user's
    // time. If 20 s of the run took 1 s, the rate is 0.05 and 100 s remaining are shown as 5 s. In
    // the first half second the ratio would be too unsteady, so 1 is used.
    const double rate = now > 0.5 ? real / now : 1.0;
    mProgressBar->setValue(static_cast<int>(mProgress->Fraction(now) * 1000));
    mProgressBar->setFormat(QString("%p%  ~") + Q(host::FormatDuration(mProgress->RemainingS(now) * rate)));
}

void MainWindow::SetLanguage(const std::string& code) {
    Guarded([&] {
        // The service changes first, because both the window's captions and the module's texts are
        // looked up through it.
        kx::LanguageService::Instance().SetLanguage(code);
        Retranslate();
        if (mModule) mModule->LocalizeControl();
        return true;
    });
}

void MainWindow::ShowStatus(const std::string& text) {
    // The intensity module shows this text once per entry's reading.
    if (mProgress && mModule && !mModule->Kind().scans &&
        text == kx::LanguageService::Instance().Translate("Measure sample", "")) {
        // The match is made with the text in the current language, which the disabled language
        // menu keeps unchanged during a run.
        mProgress->EntryDone(RunClockS());
        UpdateProgress();
    }
    // An empty text during a run leaves the last status standing; otherwise it clears the line.
    // Dropping the key keeps Retranslate from bringing back an older host status over the module's
    // text.
    if (!text.empty() || !mRunning) {
        mStatusKey.clear();
        mStatus->setText(Q(text));
    }
}

void MainWindow::ShowHostStatus(const std::string& key, const std::string& detail) {
    // Key and detail are stored apart, as only the key is translated; Retranslate calls this again
    // with both.
    mStatusKey = key;
    mStatusDetail = detail;
    const std::string text = kx::LanguageService::Instance().Translate(key, key);
    mStatus->setText(Q(detail.empty() ? text : text + " " + detail));
}

void MainWindow::ShowError(const std::string& text) {
    // A message box would wait for a user to close it, so without one the text goes to stderr.
    if (mHeadless) {
        std::fprintf(stderr, "ombrel-gui: %s\n", text.c_str());
        return;
    }
    QMessageBox::critical(this, "ombrel-gui", Q(text));
}

void MainWindow::Pump(int maxMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs);
    // The bar also moves between entries, but at most about five times a second however often this
    // is called. An invalid timer marks the first call, which updates at once.
    if (mProgress && (!mLastProgress.isValid() || mLastProgress.elapsed() > 200)) {
        mLastProgress.start();
        UpdateProgress();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (mRunning) {
        // The run ends first; the window closes when it has.
        mCloseAfterRun = true;
        Stop();
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace gui
