/*
 * Shows one sample of a spectral container as a painted map, with a sample chooser and a scatter
 * mask. SetResults stores the container, Refresh lists its samples and selects one, ReadSample
 * reads that one into mShown, and the canvas paints mShown when Qt next asks for it. During a run
 * EntryStored is the throttled way into Refresh. ReadSample and Retranslate end in
 * Canvas::Invalidate, because the canvas keeps its image until told otherwise.
 */
#include "host/gui/MapWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "platform/framework/LanguageService.h"

namespace gui {

namespace {

QString Tr(const char* text) {
    return QString::fromStdString(kx::LanguageService::Instance().Translate(text, text));
}

}  // namespace

// Paints the map for its size; the picture is kept until the data or the size change.
class MapWindow::Canvas : public QWidget {
public:
    explicit Canvas(MapWindow& owner) : QWidget(&owner), mOwner(owner) {
        setMinimumSize(320, 240);
        // Qt then skips erasing the background; this holds because Render fills the whole picture
        // before it draws.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void Invalidate() {
        // A null image has size 0x0, so the next Picture() finds a mismatch and renders; several
        // calls before one paint cost a single rendering.
        mPicture = QImage();
        update();
    }
    QImage Picture() {
        if (mPicture.size() != size()) Render();
        return mPicture;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, Picture());
    }

private:
    void Render() {
        mPicture = QImage(std::max(width(), 1), std::max(height(), 1), QImage::Format_RGB32);
        mPicture.fill(Qt::white);
        QPainter p(&mPicture);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        if (mOwner.mShown) {
            host::MapOptions o = mOwner.mOptions;
            o.widthPx = mPicture.width();
            o.heightPx = mPicture.height();
            host::PaintMap(p, o.widthPx, o.heightPx, *mOwner.mShown, o);
        } else {
            p.setPen(Qt::darkGray);
            p.drawText(mPicture.rect(), Qt::AlignCenter, Tr("No spectral results to show"));
        }
    }
    MapWindow& mOwner;
    QImage mPicture;
};

MapWindow::MapWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    mSampleLabel = new QLabel(this);
    mSample = new QComboBox(this);
    mSample->setMinimumContentsLength(24);
    mMask = new QCheckBox(this);
    row->addWidget(mSampleLabel);
    row->addWidget(mSample, 1);
    row->addSpacing(12);
    row->addWidget(mMask);
    layout->addLayout(row);
    mCanvas = new Canvas(*this);
    layout->addWidget(mCanvas, 1);
    mNote = new QLabel(this);
    mNote->hide();
    layout->addWidget(mNote);
    // activated comes from the user's choice alone, so setCurrentIndex in Refresh does not cause a
    // second read.
    connect(mSample, &QComboBox::activated, this, [this] { ReadSample(); });
    connect(mMask, &QCheckBox::toggled, this, [this] { ReadSample(); });
    Retranslate();
    resize(900, 760);
}

void MapWindow::Retranslate() {
    setWindowTitle(Tr("Map"));
    mSampleLabel->setText(Tr("Sample"));
    mMask->setText(Tr("Mask scatter"));
    mCanvas->Invalidate();
}

void MapWindow::SetResults(kx::AcqDataPtr data) {
    mData = std::move(data);
    // With the old list kept, a new container with the same number of samples would not count as
    // changed in Refresh, and the emptied box would stay empty.
    mSamples.clear();
    mSample->clear();
    Refresh();
}

void MapWindow::EntryStored() {
    if (!mData || mReadPending) return;
    // With 300 ms, an entry 120 ms after the last read sets a timer for 180 ms, and entries until
    // then are covered by that one read; an entry after 310 ms is read at once.
    if (!mLastRead.isValid() || mLastRead.elapsed() >= mRefreshMs) {
        Refresh();
        return;
    }
    // The module pumps events while it measures, so the timer comes while the run goes on.
    mReadPending = true;
    QTimer::singleShot(mRefreshMs - static_cast<int>(mLastRead.elapsed()), this, [this] {
        mReadPending = false;
        Refresh();
    });
}

void MapWindow::Refresh() {
    mLastRead.start();
    std::vector<host::SampleRef> samples;
    try {
        if (mData && host::IsSpectral(*mData)) samples = host::ListSamples(*mData);
    } catch (const ax::Failure& f) {
        mNote->setText(QString::fromStdString(f.Description()));
        mNote->show();
    }
    // A new sample of a run is followed; a choice of the user among the same samples stays.
    const bool grown = samples.size() != mSamples.size();
    const int chosen = mSample->currentIndex();
    mSamples = std::move(samples);
    if (grown) {
        mSample->clear();
        for (const auto& s : mSamples) mSample->addItem(QString::fromStdString(s.name));
        // Five samples select index 4; an empty list gives -1, which is no selection, and
        // ReadSample then shows nothing.
        mSample->setCurrentIndex(static_cast<int>(mSamples.size()) - 1);
    } else if (chosen >= 0) {
        mSample->setCurrentIndex(chosen);
    }
    ReadSample();
}

void MapWindow::ReadSample() {
    ++mReads;
    // Dropped before the read, so a failure leaves the empty picture and the note, not the map of
    // the sample before.
    mShown.reset();
    mNote->hide();
    const int i = mSample->currentIndex();
    if (mData && i >= 0 && i < static_cast<int>(mSamples.size())) {
        try {
            host::SpectralSample s = host::ReadSpectral(*mData, mSamples[static_cast<size_t>(i)]);
            // The mask changes the freshly read copy; unticking it brings the values back by
            // reading the container again.
            if (mMask->isChecked()) host::MaskScatter(s, host::ScatterMask{});
            mShown = std::move(s);
        } catch (const ax::Failure& f) {
            mNote->setText(QString::fromStdString(f.Description()));
            mNote->show();
        }
    }
    mCanvas->Invalidate();
}

QImage MapWindow::Picture() const { return mCanvas->Picture(); }

}  // namespace gui
