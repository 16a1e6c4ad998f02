#pragma once
// The cover page designer's widgets: the rulers, the page panel with its fields (a text box or a
// picture each, with eight sizing handles), the scroll box, and the designer that holds them. The
// widgets paint the designer model (designer_model.h) and pass the mouse to it; what a click or a
// drag does is decided there.
#include "cover_pages/designer_model.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

namespace ov::cover {

class TFaxPanel;

// A ruler beside the page.
class TRuler : public QFrame {
    Q_OBJECT
public:
    TRuler(const RulerModel& model, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const RulerModel& model_;
};

// A 5 x 5 black square on an edge or corner of a selected field.
class TStretchHandle : public QWidget {
    Q_OBJECT
public:
    TStretchHandle(TFaxPanel* panel, int field_id, std::uint8_t kind);
    const std::uint8_t HandleKind;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TFaxPanel* panel_;
    int field_id_;
};

// A field on the page: its handles are the panel's children too.
class TBaseField : public QWidget {
    Q_OBJECT
public:
    TBaseField(TFaxPanel* panel, int id);
    ~TBaseField() override;
    const int Id;
    const std::vector<TStretchHandle*>& Handles() const { return handles_; }
    // Takes the model's state: bounds, selection, text, font, picture.
    virtual void Sync(const DesignerField& field);

protected:
    // Mouse events of the field and of its inner box (in field coordinates) go to the panel.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void Forward(QEvent* event, QPoint field_pos);

    TFaxPanel* panel_;
    std::vector<TStretchHandle*> handles_;
};

class TTextField : public TBaseField {
    Q_OBJECT
public:
    TTextField(TFaxPanel* panel, int id);
    QPlainTextEdit* TextBox;
    void Sync(const DesignerField& field) override;
    // Live: typing goes into the box (edit mode, selected); inert: the panel takes the clicks.
    void SetLive(bool live);
    void FocusTextBox();

private:
    bool syncing_ = false;
    // What the box was last given its text for.
    bool shown_ = false;
    bool shown_live_ = false;
    std::string shown_text_;
    QFont shown_font_;
    QSize shown_size_;
};

class TImageField : public TBaseField {
    Q_OBJECT
public:
    TImageField(TFaxPanel* panel, int id);
    QLabel* ImageBox;
    void Sync(const DesignerField& field) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool has_picture_ = false;
    qint64 picture_key_ = 0;
};

// The white page with its grid and fields.
class TFaxPanel : public QWidget {
    Q_OBJECT
public:
    TFaxPanel(FaxPanelModel& model, QWidget* parent);
    FaxPanelModel& Model() { return model_; }

    // The font dialog (true when confirmed) and the picture-open dialog (empty when cancelled);
    // tests put their own in place. Warnings (a picture that cannot be read) go to Warn.
    std::function<bool(QFont&)> FontDialog;
    std::function<QString()> PictureDialog;
    std::function<void(const QString&)> Warn;

    void SetShowGrid(bool on);
    void SetSnapToGrid(bool on);
    void SetGridX(int v);
    void SetGridY(int v);
    void SetEditMode(bool on);
    TTextField* AddTextField();
    TImageField* AddImageField();
    void DeleteSelectedFields();
    void CenterSelectedField(bool horizontal);
    void ClearSelection();
    void ClearFields();
    // The selected field (top-most), or null.
    TBaseField* SelectedField();
    TBaseField* FieldWidget(int index);
    // The font and picture dialogs of the selected text or image field.
    void ChooseFont();
    void ChoosePicture();

    // The widgets follow the model: fields made, moved, shown, freed; size; cursor.
    void Sync();

    // From the fields and their parts: a mouse event in field coordinates.
    void FieldMouse(int field_id, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                    Qt::MouseButtons buttons);
    void SetDragKind(int field_id, std::uint8_t kind);
    // A text box's text, as typed in edit mode.
    void TextEdited(int field_id, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    FaxPanelModel& model_;
    std::map<int, std::unique_ptr<TBaseField>> widgets_;
    std::uint8_t shown_cursor_ = 0;
    int live_field_ = 0;
};

// The scroll box around the page: reports each scroll so that the rulers follow.
class TFaxScrollBox : public QScrollArea {
    Q_OBJECT
public:
    explicit TFaxScrollBox(QWidget* parent);
signals:
    void OnHScroll();
    void OnVScroll();
};

class TFaxDesigner : public QFrame {
    Q_OBJECT
public:
    explicit TFaxDesigner(QWidget* parent = nullptr);

    FaxDesignerModel& Model() { return model_; }
    TFaxPanel* Panel;
    TRuler* HorizontalRuler;
    TRuler* VerticalRuler;
    TFaxScrollBox* ScrollBox;

    void SetPanelWidth(int v);
    void SetPanelHeight(int v);
    void SetPageWidth(double v);
    void SetPageHeight(double v);
    void SetMetric(std::uint8_t v);
    void SetMarks(int left, int top, int width, int height);
    // Saving and loading through the template format; both throw TemplateError. A file that is
    // refused leaves the designer as it was (the caller shows the message).
    void SaveToFile(const std::filesystem::path& file);
    void LoadFromFile(const std::filesystem::path& file);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Layout();
    void RefreshOffsets();
    void ModelChanged();

    FaxDesignerModel model_;
};

} // namespace ov::cover
