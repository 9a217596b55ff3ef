// The form's side of the configuration: widgets to values and back, and the boxes and lines the
// operations' results call for.

#include "form/form.h"
#include "protocol/diag.h"
#include "widgets/messagebox.h"

#include <string>
#include <vector>

namespace form {

namespace {

// Sends each line to the diagnostic output in order; an empty list prints nothing.
void print(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        diag::line(line);
}

} // namespace

// Copies every keyed field's widget into the model. Text and choice fields are stored as their
// shown text. A check field is stored as a flag that is true only when its value is exactly 1.
void Form::readWidgets() {
    for (const auto& [key, name] : formFields.keyedFields()) {
        switch (formFields.kind(name)) {
        case FieldKind::Text:
            model.setText(key, formFields.text(name).get().toStdString());
            break;
        case FieldKind::Choice:
            model.setText(key, formFields.choice(name).text().toStdString());
            break;
        case FieldKind::Check:
            model.setFlag(key, formFields.check(name).get() == 1);
            break;
        }
    }
}

// Writes the model back to every keyed field and then sets each field's enabled state from the
// model. Check fields are always set.
void Form::writeWidgets() {
    // Only what differs is written: setting a line edit's text moves its cursor.
    for (const auto& [key, name] : formFields.keyedFields()) {
        switch (formFields.kind(name)) {
        case FieldKind::Text: {
            const QString text = QString::fromStdString(model.text(key));
            if (formFields.text(name).get() != text)
                formFields.text(name).set(text);
            break;
        }
        case FieldKind::Choice: {
            ChoiceBox& box = formFields.choice(name);
            const QString text = QString::fromStdString(model.text(key));
            // A choice box is also rewritten when its text already matches but no entry is
            // selected and the text is one of its entries. For example, typed text "B" with index
            // -1 and "B" in the list gets set, so that the entry becomes selected.
            if (box.text() != text || (box.currentIndex() < 0 && box.findText(text) >= 0))
                box.setText(text);
            break;
        }
        case FieldKind::Check:
            formFields.check(name).set(model.flag(key) ? 1 : 0);
            break;
        }
        formFields.setEnabled(name, model.isEnabled(key));
    }
}

// Reads the widgets first, so the returned configuration includes edits the user has not yet
// committed.
const config::DeviceConfig& Form::configuration() {
    readWidgets();
    return model;
}

std::optional<std::string> Form::showRecord(const protocol::Json& record) {
    readWidgets();
    config::FillResult result = model.fill(record);
    writeWidgets();
    std::size_t printed = 0;
    // front() requires a non-empty list whenever basicComplete is false.
    if (!result.basicComplete) {
        // The basic values come first: their line is the first.
        diag::line(result.lines.front());
        printed = 1;
        messagebox::information(dialogParent(), QStringLiteral("错误"), QStringLiteral("参数错误"));
    }
    for (std::size_t i = printed; i < result.lines.size(); ++i)
        diag::line(result.lines[i]);
    return result.failure;
}

config::CommandResult Form::configCommand() {
    readWidgets();
    config::CommandResult result = model.command();
    print(result.lines);
    return result;
}

// Runs the edited key's rule on the current widget values, then writes the model back so that
// dependent fields show the rule's changes and enabled states.
void Form::ruleEdited(const std::string& key) {
    readWidgets();
    print(model.applyRule(key));
    writeWidgets();
}

void Form::hexFieldLeft(const std::string& key) {
    // The flag is set until the end, so a nested call while a check runs returns at once. Such a
    // call can come from focus leaving the field for the message box.
    if (hexCheckRunning)
        return;
    hexCheckRunning = true;
    readWidgets();
    const config::HexResult result = model.checkHex(key);
    print(result.lines);
    writeWidgets();
    if (result.verdict == config::HexResult::Verdict::Rejected)
        messagebox::information(
            dialogParent(), QStringLiteral("错误"),
            QStringLiteral("请输入正确的十六进制数据，最长不得超过40字节，可用空格隔开"));
    hexCheckRunning = false;
}

// The upgrade versions are read straight from their widgets, not from the model.
QString Form::upgradeMajorText() const {
    return formFields.text("devUpgradeMajorVersion").get();
}

QString Form::upgradeMinorText() const {
    return formFields.text("devUpgradeMinorVersion").get();
}

// Both version fields go back to "0" directly on their widgets.
void Form::resetUpgradeVersions() {
    formFields.text("devUpgradeMajorVersion").set(QStringLiteral("0"));
    formFields.text("devUpgradeMinorVersion").set(QStringLiteral("0"));
}

} // namespace form
