#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QString>

#include "widgets/pickonlycombobox.h"

#include <map>
#include <string>
#include <string_view>

namespace form {

// A single-line text field that reports when it loses keyboard focus, and that can ask for a
// natural width in characters.
class LineField : public QLineEdit {
    Q_OBJECT
  public:
    using QLineEdit::QLineEdit;
    void setWidthChars(int n) {
        widthChars = n;
        updateGeometry();
    }
    // Makes the field wide enough for `sample`, gives it the full text as its tooltip and shows
    // the start of a text written by the program: for fields that only show reported values.
    void showWhole(const QString& sample);
    QSize sizeHint() const override;
  Q_SIGNALS:
    void focusLost();

  protected:
    void focusOutEvent(QFocusEvent* event) override;

  private:
    // Width of the whole field for text of `width` pixels.
    int widthFor(int width) const;

    int widthChars = 0;
    QString fitText;
};

// A choose-only drop-down list whose shown text the program may set to any text, also one that is
// not among its options or the empty text; the user can only pick options.
class ChoiceBox : public PickOnlyComboBox {
    Q_OBJECT
  public:
    explicit ChoiceBox(QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);
    void setWidthChars(int n) {
        widthChars = n;
        updateGeometry();
    }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    int widthChars = 0;
};

// Value holder of a text field: its text (in clear also for masked fields).
class TextVar : public QObject {
    Q_OBJECT
  public:
    TextVar(QLineEdit* field, const QString& name);
    QString get() const { return field->text(); }
    void set(const QString& text) { field->setText(text); }

  private:
    QLineEdit* field;
};

// Value holder of a check box: 1 when checked, 0 when not.
class CheckVar : public QObject {
    Q_OBJECT
  public:
    CheckVar(QCheckBox* box, const QString& name);
    int get() const { return box->isChecked() ? 1 : 0; }
    void set(int state) { box->setChecked(state != 0); }

  private:
    QCheckBox* box;
};

// Every field of the two settings columns, found by its member name ("devRemoteIP",
// "devDhcpEnableCheck", "devWorkMode"). Lookups of unknown names throw std::out_of_range naming
// the field, so a typo in a table fails loudly.
enum class FieldKind { Text, Check, Choice };

class Fields {
  public:
    QWidget* widget(std::string_view name) const;
    FieldKind kind(std::string_view name) const;
    TextVar& text(std::string_view name) const;     // text fields
    CheckVar& check(std::string_view name) const;   // check boxes
    ChoiceBox& choice(std::string_view name) const; // drop-down lists
    void setEnabled(std::string_view name, bool enabled) const;
    // Member name of the field that shows a device-record key ("RemoteHost" -> "devRemoteIP").
    const std::string& nameForKey(std::string_view key) const;

    void addText(const std::string& name, LineField* field, TextVar* var);
    void addCheck(const std::string& name, QCheckBox* box, CheckVar* var);
    void addChoice(const std::string& name, ChoiceBox* box);
    void addKey(const std::string& key, const std::string& name);

    // Member names of the fields that show record keys, by key.
    const std::map<std::string, std::string, std::less<>>& keyedFields() const { return keys; }

  private:
    struct Entry {
        QWidget* widget = nullptr;
        TextVar* text = nullptr;
        CheckVar* check = nullptr;
        ChoiceBox* choice = nullptr;
    };
    const Entry& entry(std::string_view name) const;
    std::map<std::string, Entry, std::less<>> entries;
    std::map<std::string, std::string, std::less<>> keys;
};

} // namespace form
