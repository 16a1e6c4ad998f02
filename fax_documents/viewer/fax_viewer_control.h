#pragma once
// The fax viewer control through which forms show APF files: a widget holding the fax viewer
// window, whose properties forward each value to the window. Setters that open a file, scale or
// compress whitespace raise the fax exception (fax::ECommException family) of a failing result;
// the window's notifications become the signals PageChange, ViewerError and DropFile.
#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "fax_documents/fax_unpacker.h"
#include "fax_documents/viewer/fax_viewer.h"

namespace ov::docs {

enum class TBorderStyle { bsNone, bsSingle };

class TCustomFaxViewer : public QWidget {
    Q_OBJECT
public:
    explicit TCustomFaxViewer(QWidget* parent = nullptr);

    // The viewer window, for what the properties do not cover (pages, turning, marking, copying).
    TViewer* Viewer() const { return viewer_; }

    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle style);
    QColor FGColor() const { return fgColor_; }
    void SetFGColor(const QColor& color);
    QColor BGColor() const { return bgColor_; }
    void SetBGColor(const QColor& color);

    // Scaling off shows pages 1/1 whatever the factors; setting a factor to 0 is ignored.
    bool Scaling() const { return scaling_; }
    void SetScaling(bool on);
    std::uint32_t HorizMult() const { return hMult_; }
    void SetHorizMult(std::uint32_t value);
    std::uint32_t HorizDiv() const { return hDiv_; }
    void SetHorizDiv(std::uint32_t value);
    std::uint32_t VertMult() const { return vMult_; }
    void SetVertMult(std::uint32_t value);
    std::uint32_t VertDiv() const { return vDiv_; }
    void SetVertDiv(std::uint32_t value);

    TAutoScaleMode AutoScaleMode() const { return autoScaleMode_; }
    void SetAutoScaleMode(TAutoScaleMode mode);

    bool WhitespaceCompression() const { return whitespaceCompression_; }
    void SetWhitespaceCompression(bool on);
    std::uint32_t WhitespaceFrom() const { return whitespaceFrom_; }
    void SetWhitespaceFrom(std::uint32_t value);
    std::uint32_t WhitespaceTo() const { return whitespaceTo_; }
    void SetWhitespaceTo(std::uint32_t value);

    std::uint32_t HorizScroll() const { return horizScroll_; }
    void SetHorizScroll(std::uint32_t value);
    std::uint32_t VertScroll() const { return vertScroll_; }
    void SetVertScroll(std::uint32_t value);

    // Files dropped on the control are opened only while this is on.
    bool AcceptDragged() const { return acceptDragged_; }
    void SetAcceptDragged(bool on);
    // Raises the exception of a page that cannot be decoded.
    bool LoadWholeFax() const { return loadWholeFax_; }
    void SetLoadWholeFax(bool on);
    Qt::CursorShape BusyCursor() const { return busyCursor_; }
    void SetBusyCursor(Qt::CursorShape cursor);

    // The file shown. Setting another name opens it (raising the exception of a failure, after
    // which FileName is the file the viewer still shows) and resets the scale factors to 1.
    QString FileName() const { return fileName_; }
    void SetFileName(const QString& name);

    QString ComponentVersion() const { return QStringLiteral("v2.58"); }

    // Scale changes between the two are drawn once, at EndUpdate.
    void BeginUpdate();
    void EndUpdate();

signals:
    void DropFile(const QString& fileName);
    void PageChange();
    void ViewerError(int errorCode);

protected:
    // After the viewer has opened a dropped file: takes its name and raises DropFile.
    virtual void DoFileDrop();

private:
    void SendScale();
    void SendWhitespace();

    TViewer* viewer_;
    TBorderStyle borderStyle_ = TBorderStyle::bsSingle;
    QColor fgColor_{Qt::black};
    QColor bgColor_{Qt::white};
    bool scaling_ = false;
    std::uint32_t hMult_ = 1, hDiv_ = 1, vMult_ = 1, vDiv_ = 1;
    TAutoScaleMode autoScaleMode_ = TAutoScaleMode::asDoubleHeight;
    bool whitespaceCompression_ = false;
    std::uint32_t whitespaceFrom_ = 0, whitespaceTo_ = 0;
    std::uint32_t horizScroll_ = 8, vertScroll_ = 8;
    bool acceptDragged_ = true;
    bool loadWholeFax_ = false;
    Qt::CursorShape busyCursor_ = Qt::ArrowCursor;
    QString fileName_;
};

class TFaxViewer : public TCustomFaxViewer {
    Q_OBJECT
public:
    using TCustomFaxViewer::TCustomFaxViewer;
};

} // namespace ov::docs
