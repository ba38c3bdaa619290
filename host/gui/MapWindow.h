#pragma once
// The excitation-emission colour map of one sample of a spectral results container, drawn as
// `ombrel results plot --kind map` draws it (host/core/Plots). A window of the host beside the
// module's page: it follows a run entry by entry and shows any results file the user opens.
//
// The top of the colour scale is clipped to the largest value outside the Rayleigh and Raman
// bands, so the saturated scatter line does not take the top colour and the bands stay visible.
#include <QElapsedTimer>
#include <QWidget>

#include <optional>
#include <vector>

#include "host/core/Plots.h"
#include "host/core/ResultData.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace gui {

class MapWindow : public QWidget {
    Q_OBJECT
public:
    explicit MapWindow(QWidget* parent);

    // The container to show (null: none). The newest sample is shown.
    void SetResults(kx::AcqDataPtr data);
    const kx::AcqDataPtr& Results() const { return mData; }
    // An entry of the container on show has been stored: it is read again, at most once every
    // refresh interval, and always by Refresh.
    void EntryStored();
    void Refresh();
    void Retranslate();
    void SetRefreshIntervalMs(int ms) { mRefreshMs = ms; }

    // What is on show, for tests and the status line.
    const std::optional<host::SpectralSample>& Shown() const { return mShown; }
    const host::MapOptions& Options() const { return mOptions; }
    int SampleCount() const { return static_cast<int>(mSamples.size()); }
    int Reads() const { return mReads; }  // how often the container was read
    QImage Picture() const;  // the map as painted, at the canvas's size

private:
    class Canvas;
    void ReadSample();

    kx::AcqDataPtr mData;
    std::vector<host::SampleRef> mSamples;
    std::optional<host::SpectralSample> mShown;
    host::MapOptions mOptions;
    QComboBox* mSample = nullptr;
    QCheckBox* mMask = nullptr;
    QLabel* mSampleLabel = nullptr;
    QLabel* mNote = nullptr;
    Canvas* mCanvas = nullptr;
    QElapsedTimer mLastRead;
    bool mReadPending = false;
    int mRefreshMs = 300;
    int mReads = 0;
};

}  // namespace gui
