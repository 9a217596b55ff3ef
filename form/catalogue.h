#pragma once

// The field catalogue of the two settings columns: every group, column, line, label and field
// with the record key it shows. This is where a key meets its widget's objectName and its label;
// the build code and the binder read it, and nothing else lists the fields.

#include "layout/packlayout.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace form {

enum class Kind { Text, Masked, Choice, Check };

// A field of the form. One that shows a record key takes its options, initial value and state
// from the configuration's key table (config/keys.h); the others start with `initialText`.
struct FieldSpec {
    std::string name{}; // member name, also the objectName
    Kind kind = Kind::Text;
    std::string key{};         // device-record key; empty for none
    std::string checkText{};   // a check box's own text
    std::string initialText{}; // text fields without a key
    int widthChars = 0;        // 0: the toolkit's default width
    // A usual value that the field must show whole: it is at least this wide, and its tooltip
    // carries the full text whatever the width.
    std::string fitText{};
};

// One widget of a line: a label or a field, with its packing.
struct ItemSpec {
    std::optional<FieldSpec> field{}; // none: a label
    std::string labelText{};
    std::string labelName{};
    int labelChars = 0;
    Qt::Alignment labelAlign = Qt::AlignLeft | Qt::AlignVCenter;
    pack::Opts opts{};
};

struct LineSpec {
    std::vector<ItemSpec> items{};
};

struct ColumnSpec {
    std::vector<LineSpec> lines{};
};

struct GroupSpec {
    std::string title{};
    std::string name{};
    std::string columnPrefix{}; // + "Colum1"
    std::string linePrefix{};   // + "Col1Line1"
    Qt::Alignment anchor = Qt::AlignTop | Qt::AlignLeft;
    std::vector<ColumnSpec> columns{};
};

// The main settings column (without its button row) and the extended settings column, top
// to bottom.
const std::vector<GroupSpec>& mainColumnGroups();
const std::vector<GroupSpec>& extendedColumnGroups();

// The two lines of the upgrade box, each a label and a version field.
const std::vector<LineSpec>& upgradeVersionLines();

// Name of a field's value holder: "devRemoteIP" -> "devRemoteIPVar",
// "devDhcpEnableCheck" -> "devDhcpEnableVar".
std::string holderName(const FieldSpec& field);

// Every field of both columns and the upgrade box, in creation order.
std::vector<const FieldSpec*> allFields();

// The field that shows record key `key`, or none.
const FieldSpec* fieldOfKey(std::string_view key);

// How the user finds a field: its group's title and its label (a check box's own text), as
// “本地参数”中的“本地端口”. The member name itself when the field is not in the form.
QString fieldCaption(const std::string& name);

// The caption of the field the command takes record key `key` from ("LocalPort" ->
// “本地参数”中的“本地端口”); the key itself when no field does.
QString keyCaption(const std::string& key);

} // namespace form
