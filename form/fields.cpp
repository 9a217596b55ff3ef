/*
 * Defines the form's widgets and the registry through which the rest of the form reaches them.
 * LineField and ChoiceBox size themselves from a character count or a sample text; ChoiceBox also
 * shows a value outside its options through its placeholder. TextVar and CheckVar are named
 * holders owned by their widgets. Fields maps each field name to an Entry that records which
 * accessor applies, and each record key to a field name. The build code fills both maps through
 * the add methods, and readers use text, check, choice and nameForKey, which throw
 * std::out_of_range for an unknown name or the wrong kind.
 */
#include "form/fields.h"

#include "layout/packlayout.h"

#include <QFocusEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>

#include <algorithm>
#include <stdexcept>

namespace form {

// ---- LineField -------------------------------------------------------------------------------

int LineField::widthFor(int width) const {
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    const QMargins text = textMargins();
    const QMargins contents = contentsMargins();
    // 2 px on each side is the line edit's own inner margin around its text.
    const QSize inner(width + 4 + text.left() + text.right() + contents.left() + contents.right(),
                      QLineEdit::sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_LineEdit, &opt, inner, this).width();
}

QSize LineField::sizeHint() const {
    QSize hint = QLineEdit::sizeHint();
    if (widthChars > 0)
        hint.setWidth(widthFor(pack::chars(this, widthChars)));
    if (!fitText.isEmpty())
        hint.setWidth(std::max(hint.width(), widthFor(fontMetrics().horizontalAdvance(fitText))));
    return hint;
}

void LineField::showWhole(const QString& sample) {
    fitText = sample;
    // Makes the layout ask for sizeHint again now that fitText has changed.
    updateGeometry();
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        setToolTip(text);
        // setText() leaves the cursor at the end, which scrolls a long text's start away.
        if (!hasFocus())
            setCursorPosition(0);
    });
}

void LineField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The field's own context menu takes focus only for a moment; the user has not left it.
    if (event->reason() != Qt::PopupFocusReason)
        Q_EMIT focusLost();
}

// ---- ChoiceBox -------------------------------------------------------------------------------

ChoiceBox::ChoiceBox(QWidget* parent) : PickOnlyComboBox(parent) {
    // A text outside the options is shown through the placeholder; it must look like a choice,
    // not like a hint.
    QPalette pal = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setBrush(group, QPalette::PlaceholderText, pal.brush(group, QPalette::ButtonText));
    setPalette(pal);
}

QString ChoiceBox::text() const {
    // An index of -1 means setText stored an outside value in the placeholder.
    return currentIndex() >= 0 ? currentText() : placeholderText();
}

void ChoiceBox::setText(const QString& text) {
    // The match is exact and case-sensitive; any other text leaves the list with no selection and
    // shows that text as the placeholder.
    const int index = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        setCurrentIndex(index);
        return;
    }
    setPlaceholderText(text);
    setCurrentIndex(-1);
}

QSize ChoiceBox::sizeHint() const {
    if (widthChars <= 0)
        return QComboBox::sizeHint();
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const QSize inner(pack::chars(this, widthChars), fontMetrics().height());
    QSize hint = style()->sizeFromContents(QStyle::CT_ComboBox, &opt, inner, this);
    // Only the width comes from widthChars; the height stays the combo box's default.
    hint.setHeight(QComboBox::sizeHint().height());
    return hint;
}

QSize ChoiceBox::minimumSizeHint() const {
    // With a width set, the box reports that width as its minimum too, so layouts do not shrink
    // it.
    return widthChars > 0 ? sizeHint() : QComboBox::minimumSizeHint();
}

// ---- value holders ---------------------------------------------------------------------------

TextVar::TextVar(QLineEdit* field, const QString& name) : QObject(field), field(field) {
    // The widget is the holder's QObject parent, so the holder is deleted together with it.
    setObjectName(name);
}

CheckVar::CheckVar(QCheckBox* box, const QString& name) : QObject(box), box(box) {
    setObjectName(name);
}

// ---- Fields ----------------------------------------------------------------------------------

const Fields::Entry& Fields::entry(std::string_view name) const {
    const auto it = entries.find(name);
    if (it == entries.end())
        throw std::out_of_range("no form field named " + std::string(name));
    return it->second;
}

QWidget* Fields::widget(std::string_view name) const {
    return entry(name).widget;
}

FieldKind Fields::kind(std::string_view name) const {
    const Entry& e = entry(name);
    // The first non-null pointer decides the kind; an entry with neither a text holder nor a check
    // holder counts as a drop-down list.
    return e.text ? FieldKind::Text : e.check ? FieldKind::Check : FieldKind::Choice;
}

TextVar& Fields::text(std::string_view name) const {
    const Entry& e = entry(name);
    if (!e.text)
        throw std::out_of_range("form field " + std::string(name) + " is not a text field");
    return *e.text;
}

CheckVar& Fields::check(std::string_view name) const {
    const Entry& e = entry(name);
    if (!e.check)
        throw std::out_of_range("form field " + std::string(name) + " is not a check box");
    return *e.check;
}

ChoiceBox& Fields::choice(std::string_view name) const {
    const Entry& e = entry(name);
    if (!e.choice)
        throw std::out_of_range("form field " + std::string(name) + " is not a drop-down list");
    return *e.choice;
}

void Fields::setEnabled(std::string_view name, bool enabled) const {
    widget(name)->setEnabled(enabled);
}

const std::string& Fields::nameForKey(std::string_view key) const {
    const auto it = keys.find(key);
    if (it == keys.end())
        throw std::out_of_range("no form field shows the key " + std::string(key));
    return it->second;
}

void Fields::addText(const std::string& name, LineField* field, TextVar* var) {
    // Registering a name again replaces its earlier entry.
    entries[name] = Entry{field, var, nullptr, nullptr};
}

void Fields::addCheck(const std::string& name, QCheckBox* box, CheckVar* var) {
    entries[name] = Entry{box, nullptr, var, nullptr};
}

void Fields::addChoice(const std::string& name, ChoiceBox* box) {
    // The box is stored both as the generic widget and as the drop-down list.
    entries[name] = Entry{box, nullptr, nullptr, box};
}

void Fields::addKey(const std::string& key, const std::string& name) {
    // A key registered twice keeps the last field name given.
    keys[key] = name;
}

} // namespace form
