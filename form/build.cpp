// Builds the two settings columns and the button row from the field catalogue.

#include "config/deviceconfig.h"
#include "form/catalogue.h"
#include "form/fields.h"
#include "form/form.h"
#include "layout/packlayout.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <exception>
#include <string>

namespace {

using form::Kind;
using pack::Fill;
using pack::Side;

// The alignment most packed items use: toward the top left of their cell.
constexpr Qt::Alignment topLeft = Qt::AlignTop | Qt::AlignLeft;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

namespace form {

// Creates the form's widgets under the given parents and registers each field in the form's
// Fields. It also connects user-action signals to the form's handlers. It holds references to the
// form and its fields, so it must not outlive the form.
class Builder {
  public:
    explicit Builder(form::Form& w) : w(w), fields(w.fields()) {}

    void groups(QWidget* column, const std::vector<form::GroupSpec>& specs) {
        for (const form::GroupSpec& def : specs)
            group(column, def);
    }

    // Each LineSpec becomes a line widget packed into the column. Each item becomes a field when
    // item.field is set, otherwise a label. Lines are numbered from 1: prefix "dev", column 2,
    // second line gives "devCol2Line2".
    void lines(QWidget* column, const std::string& linePrefix, std::size_t columnNo,
               const std::vector<form::LineSpec>& specs, const pack::Opts& lineOpts) {
        std::size_t lineNo = 0;
        for (const form::LineSpec& def : specs) {
            auto* line = new QWidget(column);
            line->setObjectName(qs(linePrefix + "Col" + std::to_string(columnNo) + "Line" +
                                   std::to_string(++lineNo)));
            pack::add(column, line, lineOpts);
            for (const form::ItemSpec& item : def.items)
                pack::add(line, item.field ? field(line, *item.field) : label(line, item),
                          item.opts);
        }
    }

    void buttonRow(QWidget* column);

  private:
    // The first column is packed to the left and every later column to the right of the group box.
    // Columns are numbered from 1 in their object names.
    void group(QWidget* column, const form::GroupSpec& def) {
        auto* box = new QGroupBox(qs(def.title), column);
        box->setObjectName(qs(def.name));
        box->setAlignment(Qt::AlignHCenter);
        pack::add(column, box, {Side::Top, Fill::X, false, def.anchor, 5, 0});
        std::size_t columnNo = 0;
        for (const form::ColumnSpec& columnSpec : def.columns) {
            auto* col = new QWidget(box);
            col->setObjectName(qs(def.columnPrefix + "Colum" + std::to_string(++columnNo)));
            if (columnNo == 1)
                pack::add(box, col, {Side::Left, Fill::X, true, topLeft, 5, 0});
            else
                pack::add(box, col,
                          {Side::Right, Fill::X, true, Qt::AlignTop | Qt::AlignRight, 5, 0});
            lines(col, def.linePrefix, columnNo, columnSpec.lines,
                  {Side::Top, Fill::X, true, topLeft, 5, 0});
        }
    }

    QWidget* label(QWidget* line, const form::ItemSpec& item) {
        auto* l = new QLabel(qs(item.labelText), line);
        l->setObjectName(qs(item.labelName));
        l->setAlignment(item.labelAlign);
        // A width in characters is the least width: a longer text is shown whole, also when the
        // window is squeezed below its natural size.
        const int chars = item.labelChars > 0 ? pack::chars(l, item.labelChars) : 0;
        // The larger of the character width and the text's own width.
        l->setMinimumWidth(std::max(chars, l->sizeHint().width()));
        // As high as the field beside it, so that the text stands level with the field's text.
        l->setMinimumHeight(fieldHeight());
        return l;
    }

    // Makes the widget for one field spec and registers it under the spec's name. Masked fields
    // are text fields with password echo. Hex keys get a focus-out check, and keys with a rule
    // call ruleEdited when the user picks or clicks.
    QWidget* field(QWidget* line, const form::FieldSpec& def) {
        const QString name = qs(def.name);
        QWidget* widget = nullptr;
        switch (def.kind) {
        case Kind::Text:
        case Kind::Masked: {
            auto* edit = new form::LineField(line);
            if (def.kind == Kind::Masked)
                edit->setEchoMode(QLineEdit::Password);
            if (def.widthChars > 0)
                edit->setWidthChars(def.widthChars);
            if (!def.fitText.empty())
                edit->showWhole(qs(def.fitText));
            auto* var = new form::TextVar(edit, qs(form::holderName(def)));
            var->set(qs(def.initialText));
            fields.addText(def.name, edit, var);
            if (config::DeviceConfig::isHexKey(def.key))
                connectFocusOut(edit, def.key);
            widget = edit;
            break;
        }
        case Kind::Choice: {
            auto* box = new form::ChoiceBox(line);
            if (const config::KeyDef* key = config::findKey(def.key))
                for (const std::string& option : key->options)
                    box->addItem(qs(option));
            if (def.widthChars > 0)
                box->setWidthChars(def.widthChars);
            fields.addChoice(def.name, box);
            if (config::DeviceConfig::hasRule(def.key))
                QObject::connect(box, &QComboBox::activated, &w,
                                 [win = &w, key = def.key] { win->ruleEdited(key); });
            widget = box;
            break;
        }
        case Kind::Check: {
            auto* box = new QCheckBox(qs(def.checkText), line);
            auto* var = new form::CheckVar(box, qs(form::holderName(def)));
            var->set(0);
            fields.addCheck(def.name, box, var);
            if (config::DeviceConfig::hasRule(def.key))
                QObject::connect(box, &QCheckBox::clicked, &w,
                                 [win = &w, key = def.key] { win->ruleEdited(key); });
            widget = box;
            break;
        }
        }
        widget->setObjectName(name);
        // Keyed fields get their values and states from the configuration once all are built.
        if (!def.key.empty()) {
            // Maps the key to the field name; readWidgets and writeWidgets walk these pairs.
            fields.addKey(def.key, def.name);
            noteEdits(widget, def.kind);
        }
        return widget;
    }

    // Marks the form edited on the user's own changes only; the binder writes without these
    // signals.
    void noteEdits(QWidget* widget, Kind kind) {
        const auto edited = [win = &w] { win->model.noteUserEdit(); };
        switch (kind) {
        case Kind::Text:
        case Kind::Masked:
            // The cast relies on field() having created the widget for this kind.
            QObject::connect(static_cast<QLineEdit*>(widget), &QLineEdit::textEdited, &w, edited);
            break;
        case Kind::Choice:
            QObject::connect(static_cast<QComboBox*>(widget), &QComboBox::activated, &w, edited);
            break;
        case Kind::Check:
            QObject::connect(static_cast<QCheckBox*>(widget), &QCheckBox::clicked, &w, edited);
            break;
        }
    }

    // Only the user's own actions run handlers: a pick from the open list (activated, also for
    // the entry already shown), a click (clicked), leaving the field (focusLost). Values written
    // by the program emit none of these.
    void connectFocusOut(form::LineField* edit, const std::string& key) {
        QObject::connect(edit, &form::LineField::focusLost, &w,
                         [win = &w, key] { win->hexFieldLeft(key); });
    }

    // Measured once from a temporary LineField's size hint and cached; zero means not yet
    // measured.
    int fieldHeight() {
        if (lineHeight == 0)
            lineHeight = form::LineField().sizeHint().height();
        return lineHeight;
    }

    form::Form& w;
    form::Fields& fields;
    int lineHeight = 0;
};

// Action buttons are packed to the right, so the first one created ends up rightmost. Each is at
// least 13 characters wide and four line spacings high. The upgrade group is packed to the left.
void Builder::buttonRow(QWidget* column) {
    auto* row = new QWidget(column);
    row->setObjectName(QStringLiteral("devButtonFrame"));
    pack::add(column, row, {Side::Top, Fill::X, false, topLeft, 5, 0});

    const int lineHeight = QFontMetrics(row->font()).lineSpacing();
    struct Button {
        const char* name;
        QString text;
        void (form::Form::*action)();
    };
    const Button buttons[] = {
        {"devRestartButton", QStringLiteral("重启生效"), &form::Form::restartClicked},
        {"devFactoryResetButton", QStringLiteral("恢复出厂设置"), &form::Form::factoryResetClicked},
        {"devWriteConfigButton", QStringLiteral("写入参数"), &form::Form::writeConfigClicked},
    };
    form::Form* win = &w;
    // Kept in creation order so the tab order below can reverse it.
    QWidget* actionButtons[std::size(buttons)] = {};
    std::size_t made = 0;
    for (const Button& b : buttons) {
        auto* button = new QPushButton(b.text, row);
        actionButtons[made++] = button;
        button->setObjectName(QString::fromLatin1(b.name));
        button->setMinimumSize(pack::chars(button, 13), 4 * lineHeight);
        QObject::connect(button, &QPushButton::clicked, win, b.action);
        pack::add(row, button, {Side::Right, Fill::X, false, topLeft, 5, 10});
    }

    auto* upgrade = new QGroupBox(row);
    upgrade->setObjectName(QStringLiteral("devUpgradeFrame"));
    pack::add(row, upgrade, {Side::Left, Fill::X, false, Qt::AlignLeft, 1, 5});

    auto* versions = new QWidget(upgrade);
    versions->setObjectName(QStringLiteral("devUpgradeVersionFrame"));
    pack::add(upgrade, versions, {Side::Left, Fill::X, false, Qt::AlignLeft, 1, 5});
    std::size_t lineNo = 0;
    // Version lines are built like lines() but named "devUpgradeVersionFrameLine1" onward. These
    // specs must define fields named devUpgradeMajorVersion and devUpgradeMinorVersion, because
    // the tab order and the upgrade text accessors look them up by name.
    for (const form::LineSpec& def : form::upgradeVersionLines()) {
        auto* line = new QWidget(versions);
        line->setObjectName(QStringLiteral("devUpgradeVersionFrameLine%1").arg(++lineNo));
        pack::add(versions, line, {Side::Top, Fill::X, true, Qt::AlignLeft, 2, 0});
        for (const form::ItemSpec& item : def.items)
            pack::add(line, item.field ? field(line, *item.field) : label(line, item), item.opts);
    }

    auto* button = new QPushButton(QStringLiteral("升级固件"), upgrade);
    button->setObjectName(QStringLiteral("devUpgradeButton"));
    button->setMinimumSize(pack::chars(button, 8), 3 * lineHeight);
    QObject::connect(button, &QPushButton::clicked, win, &form::Form::upgradeClicked);
    pack::add(upgrade, button, {Side::Right, Fill::X, false, Qt::AlignLeft, 5, 10});

    // Tab goes through the row as it reads from left to right: the version fields and their
    // button, then "写入参数", "恢复出厂设置", "重启生效" (created the other way round).
    QWidget* const readingOrder[] = {fields.widget("devUpgradeMajorVersion"),
                                     fields.widget("devUpgradeMinorVersion"),
                                     button,
                                     actionButtons[2],
                                     actionButtons[1],
                                     actionButtons[0]};
    // Chains neighbours: six widgets need five setTabOrder calls.
    for (std::size_t i = 1; i < std::size(readingOrder); ++i)
        QWidget::setTabOrder(readingOrder[i - 1], readingOrder[i]);
}

// The form is a child of the main column, so it is destroyed with it. Main groups come first, then
// the button row, then the extended column. Widgets are written only once every keyed field
// exists, so each field shows the model's value and enabled state from the start.
Form::Form(QWidget* mainColumn, QWidget* extendedColumn, QWidget* dialogParent)
    : QObject(mainColumn), parentWidget(dialogParent), mainColumn(mainColumn),
      extendedColumn(extendedColumn) {
    Builder builder(*this);
    builder.groups(mainColumn, mainColumnGroups());
    builder.buttonRow(mainColumn);
    builder.groups(extendedColumn, extendedColumnGroups());
    writeWidgets();
}

Form::~Form() = default;

// Blocks signals on every LineField in both columns, so focusLost no longer starts a hex check and
// typing no longer marks an edit. A null column is skipped.
void Form::stopFieldChecks() {
    for (QWidget* column : {mainColumn, extendedColumn})
        if (column)
            for (LineField* field : column->findChildren<LineField*>())
                field->blockSignals(true);
}

} // namespace form
