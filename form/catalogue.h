#pragma once

// The field catalogue of the two settings columns: every group, column, line, label and field
// with its record key, options, initial content, state and handler. The build code, the fill
// and the command read it; nothing else lists the fields.

#include "layout/packlayout.h"

#include <optional>
#include <string>
#include <vector>

namespace form {

enum class Kind { Text, Masked, Choice, Check };

// What a field runs on the user's own action.
enum class Handler {
    None,
    WorkMode,         // pick in the list
    RegPkg,           // pick in the list
    Dhcp,             // click
    WiFi,             // click
    Modem,            // click
    NetHeartBit,      // click
    SerialHeartBit,   // click
    Group,            // click
    RegPkgHex,        // focus-out
    NetHeartBitHex,   // focus-out
    SerialHeartBitHex // focus-out
};

struct FieldSpec {
    std::string name{}; // member name, also the objectName
    Kind kind = Kind::Text;
    std::string key{};       // device-record key; empty for none
    bool shownOnly = false;  // reported by devices, never sent back
    std::string checkText{}; // a check box's own text
    std::vector<std::string> options{};
    int initialIndex = 0;      // drop-down lists
    std::string initialText{}; // text fields
    bool enabled = true;
    int widthChars = 0; // 0: the toolkit's default width
    // A usual value that the field must show whole: it is at least this wide, and its tooltip
    // carries the full text whatever the width.
    std::string fitText{};
    Handler handler = Handler::None;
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

} // namespace form
