/*
 * Describes, as static data, the groups, columns, lines, labels and fields of the two settings
 * columns and the upgrade box, and answers lookups over that data. Small helpers in the anonymous
 * namespace (label, field, line and its variants) fix each item's packing options and derive label
 * names from field names, and the build functions assemble groups from them. Each public accessor
 * builds its list once in a function-local static and returns a reference, so the field pointers
 * that allFields hands out stay valid for the rest of the program. fieldCaption, fieldOfKey and
 * keyCaption walk those lists linearly; keyCaption also consults the configuration key table.
 */
#include "form/catalogue.h"

#include "config/keys.h"

namespace form {
namespace {

using pack::Fill;
using pack::Side;

// Anchors used by the line helpers: labels and check boxes sit top-left, the fields they describe
// top-right.
constexpr Qt::Alignment topLeft = Qt::AlignTop | Qt::AlignLeft;
constexpr Qt::Alignment topRight = Qt::AlignTop | Qt::AlignRight;

// The longest usual values of the fields that only show what a device reports: each field is wide
// enough to show its sample whole.
const std::string idSample = "ABCDEF0123456789ABCD"; // 20 characters
const std::string versionSample = "V10.10.10";
const std::string typeSample = "SNC-1000-WiFi-LTE-CAT1"; // a model with both radios
// Shared by the WiFi and the modem IP fields.
const std::string addressSample = "255.255.255.255";
const std::string iccidSample = "89860000000000000000"; // 20 digits
const std::string imeiSample = "0000000000000000";      // 16 digits (IMEISV)

// A label before a field is named after the field: "devRemoteIP" -> "devLableRemoteIP".
std::string labelNameFor(const std::string& field) {
    // substr(3) drops the first three characters, so "devWiFiIp" gives "devLableWiFiIp"; a name
    // shorter than three characters makes substr throw std::out_of_range.
    return "devLable" + field.substr(3);
}

// A label item has no FieldSpec; `chars` is its width in characters and `align` places its text
// inside that width.
ItemSpec label(std::string text, std::string name, int chars, pack::Opts opts,
               Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    return ItemSpec{std::nullopt, std::move(text), std::move(name), chars, align, opts};
}

// A field item leaves the label members empty; its width comes from the FieldSpec's widthChars and
// fitText instead.
ItemSpec field(FieldSpec def, pack::Opts opts) {
    return ItemSpec{std::move(def), {}, {}, 0, Qt::AlignLeft | Qt::AlignVCenter, opts};
}

// Standard line: the label at the left and the field at the right share the spare width.
LineSpec line(std::string text, FieldSpec def, int labelChars = 10) {
    // The label name is taken before `def` is moved into the field item below; after the move,
    // def.name would hold an unspecified value.
    std::string name = labelNameFor(def.name);
    return LineSpec{{label(std::move(text), std::move(name), labelChars,
                           {Side::Left, Fill::X, true, topLeft, 1, 0}),
                     field(std::move(def), {Side::Right, Fill::X, true, topRight, 1, 0})}};
}

// Label and field keep their natural widths at the two ends of the line.
LineSpec naturalLine(std::string text, FieldSpec def, int labelChars = 10) {
    // Reuses line() and then clears `expand` on both items, so neither takes a share of the spare
    // width.
    LineSpec l = line(std::move(text), std::move(def), labelChars);
    for (ItemSpec& item : l.items)
        item.opts.expand = false;
    return l;
}

// A check box alone at the left of its line, at its natural width.
LineSpec checkLine(FieldSpec def) {
    // The line has no label item, so fieldCaption finds no label for a check box and uses its
    // checkText instead.
    return LineSpec{{field(std::move(def), {Side::Left, Fill::X, false, topLeft, 1, 0})}};
}

GroupSpec group(std::string title, std::string name, std::vector<ColumnSpec> columns) {
    // One name serves as the group name, the column prefix and the line prefix, so the columns are
    // named name + "Colum1" and so on.
    return GroupSpec{std::move(title), name, name, name, topLeft, std::move(columns)};
}

// One line of the "MQTT Client" group for publish, subscribe or last will: everything packed
// from the left; the check box keeps its width, the others share the spare width.
LineSpec mqttTopicLine(std::string text, std::string labelName, std::optional<FieldSpec> retain,
                       FieldSpec qos, FieldSpec topic) {
    // Both option sets pack from the left and differ only in their anchor.
    const pack::Opts shareLeft{Side::Left, Fill::X, true, topLeft, 1, 0};
    const pack::Opts shareRight{Side::Left, Fill::X, true, topRight, 1, 0};
    LineSpec l;
    // The line label is 7 characters wide, narrower than the 10 of line(), which leaves room for
    // three or four more items.
    l.items.push_back(label(std::move(text), std::move(labelName), 7, shareLeft));
    // The subscribe line passes no retain box, so its line holds four items instead of five.
    if (retain)
        l.items.push_back(field(std::move(*retain), {Side::Left, Fill::X, false, topLeft, 1, 0}));
    // A retain box between the line label and the QoS list is a field, not a label, so
    // fieldCaption still gives the QoS list the line's label as its caption.
    l.items.push_back(field(std::move(qos), shareRight));
    // The "TOPIC" label stands directly before the topic field, so it becomes that field's
    // caption; its name is derived from the topic field, e.g. "devLableMQTTCPublishTopic".
    l.items.push_back(label("TOPIC", labelNameFor(topic.name), 5, shareLeft));
    l.items.push_back(field(std::move(topic), shareRight));
    return l;
}

std::vector<GroupSpec> buildMainColumn() {
    std::vector<GroupSpec> groups;

    // Two columns of three and two lines; the MAC field has no fitText and keeps the toolkit's
    // default width.
    GroupSpec info = group(
        "基本信息", "devInfo",
        {{{line("设备ID", {.name = "devID", .key = "DevID", .fitText = idSample}),
           line("软件版本", {.name = "devSoftVer", .key = "SoftVer", .fitText = versionSample}),
           line("设备型号", {.name = "devType", .key = "DevType", .fitText = typeSample})}},
         {{line("设备MAC地址", {.name = "devMAC", .key = "MACAddr"}),
           line("硬件版本", {.name = "devHardVer", .key = "HardVer", .fitText = versionSample})}}});
    // The only group anchored top-right; every other group keeps group()'s top-left anchor.
    info.anchor = topRight;
    groups.push_back(std::move(info));

    groups.push_back(group(
        "工作模式", "devWorkModeFrame",
        {{{line("工作模式", {.name = "devWorkMode", .kind = Kind::Choice, .key = "WorkMode"}, 13),
           line("用户名", {.name = "devCloudUser", .key = "UserName"})}},
         {{checkLine({.name = "devRawOnlyEnableCheck",
                      .kind = Kind::Check,
                      .key = "RawOnly",
                      .checkText = "仅透传"}),
           line("密码", {.name = "devCloudPass", .kind = Kind::Masked, .key = "Password"})}}}));

    // The DHCP check box comes first in its column, above the address fields it relates to.
    groups.push_back(group("本地参数", "devLocalFrame",
                           {{{checkLine({.name = "devDhcpEnableCheck",
                                         .kind = Kind::Check,
                                         .key = "DHCP",
                                         .checkText = "自动获取IP"}),
                              line("本地IP", {.name = "devLocalIP", .key = "LocalIP"}),
                              line("网关IP", {.name = "devGatewayIP", .key = "Gateway"})}},
                            {{line("DNS地址", {.name = "devDns", .key = "DNS"}),
                              line("本地端口", {.name = "devLocalPort", .key = "LocalPort"}),
                              line("子网掩码", {.name = "devNetMask", .key = "NetMask"})}}}));

    // One line in each of the two columns.
    groups.push_back(group("远端参数", "devRemoteFrame",
                           {{{line("目标IP或域名", {.name = "devRemoteIP", .key = "RemoteHost"})}},
                            {{line("目标端口", {.name = "devRemotePort", .key = "RemotePort"})}}}));

    // naturalLine keeps every serial drop-down list and its label at natural width instead of
    // sharing the spare width.
    groups.push_back(group(
        "串口参数", "devSerialFrame",
        {{{naturalLine("波特率", {.name = "devSerialBaud", .kind = Kind::Choice, .key = "Baud"}),
           naturalLine("停止位",
                       {.name = "devSerialStopBit", .kind = Kind::Choice, .key = "StopBit"}),
           naturalLine("流控制",
                       {.name = "devSerialFlowCtrl", .kind = Kind::Choice, .key = "Flowctrl"})}},
         {{naturalLine("数据位",
                       {.name = "devSerialDataBit", .kind = Kind::Choice, .key = "DataBit"}),
           naturalLine("校验位",
                       {.name = "devSerialParity", .kind = Kind::Choice, .key = "Parity"})}}}));

    groups.push_back(
        group("WiFi参数", "devWiFiFrame",
              {{{checkLine({.name = "devWiFiEnableCheck",
                            .kind = Kind::Check,
                            .key = "WiFiEnable",
                            .checkText = "启用WiFi"}),
                 line("SSID", {.name = "devWiFiSsid", .key = "WiFiSsid"}),
                 line("IP地址", {.name = "devWiFiIp", .key = "WiFiIP", .fitText = addressSample})}},
               {{naturalLine("WiFi工作模式",
                             {.name = "devWiFiMode", .kind = Kind::Choice, .key = "WiFiMode"}, 13),
                 line("PASSWORD",
                      {.name = "devWiFiPassword", .kind = Kind::Masked, .key = "WiFiPass"})}}}));

    // The first column holds four lines and the second three; the IP, ICCID and IMEI fields are at
    // least as wide as their samples.
    groups.push_back(group(
        "Modem参数", "devModemFrame",
        {{{checkLine({.name = "devModemEnableCheck",
                      .kind = Kind::Check,
                      .key = "ModemEnable",
                      .checkText = "启用Modem"}),
           line("用户名", {.name = "devModemUser", .key = "ModemUser"}),
           line("IP地址", {.name = "devModemIp", .key = "ModemIP", .fitText = addressSample}),
           line("ICCID", {.name = "devICCID", .key = "ICCID", .fitText = iccidSample})}},
         {{line("APN", {.name = "devAPN", .key = "ModemAPN"}),
           line("密码", {.name = "devModemPassword", .kind = Kind::Masked, .key = "ModemPass"}),
           line("IMEI", {.name = "devModemIMEI", .key = "ModemIMEI", .fitText = imeiSample})}}}));

    return groups;
}

// The extended column names its single columns without the "Cfg" of some group names.
GroupSpec extGroup(std::string title, std::string name, std::string columnPrefix,
                   std::vector<LineSpec> lines) {
    // The group name fills both `name` and `linePrefix`, while the column prefix may differ, as
    // with "devGroupFrameCfg" and its column prefix "devGroupFrame".
    return GroupSpec{std::move(title),
                     name,
                     std::move(columnPrefix),
                     name,
                     topLeft,
                     {ColumnSpec{std::move(lines)}}};
}

// Every group in this column has exactly one column of lines, built by extGroup.
std::vector<GroupSpec> buildExtendedColumn() {
    std::vector<GroupSpec> groups;

    groups.push_back(extGroup(
        "注册包机制", "devExpandRegCfg", "devExpandRegCfg",
        {line("注册包", {.name = "devRegPkg", .kind = Kind::Choice, .key = "RegPkgOPT"}, 13),
         line("自定义(hex)", {.name = "devRegPkgDefine", .key = "RegPkgDefine"})}));

    groups.push_back(extGroup(
        "网络心跳包机制", "devExpandNetHeartCfg", "devExpandNetHeartCfg",
        {checkLine({.name = "devNetHeartbitEnableCheck",
                    .kind = Kind::Check,
                    .key = "NetHeartBitEnable",
                    .checkText = "启用心跳包"}),
         line("心跳包(hex)", {.name = "devNetHeartbit", .key = "NetHeartBit"}),
         line("心跳间隔(ms)", {.name = "devNetHeartbitCycle", .key = "NetHeartBitCycle"})}));

    groups.push_back(
        extGroup("最大客户端接入个数", "devExpandMaxClientNoCfg", "devExpandMaxClientNoCfg",
                 {line("客户端最大个数", {.name = "devTCPSeverNo", .key = "ClientNO"})}));

    groups.push_back(extGroup(
        "串口扩展参数", "devExpandSerialCfg", "devExpandSerialCfg",
        {line("帧间隔(字节)", {.name = "devSerialByteTimeOut", .key = "ByteTimeout"}),
         checkLine({.name = "devSerialHeartbitEnableCheck",
                    .kind = Kind::Check,
                    .key = "SerialHeartBitEnable",
                    .checkText = "启用心跳包"}),
         line("心跳包(hex)", {.name = "devSerialHeartbit", .key = "SerialHeartBit"}),
         line("心跳间隔(ms)", {.name = "devSerialHeartbitPerield", .key = "SerialHeartBitCycle"}),
         line("响应超时(ms)", {.name = "devSerialRespTimeOut", .key = "RespTimeout"})}));

    groups.push_back(
        extGroup("透传组", "devGroupFrameCfg", "devGroupFrame",
                 {checkLine({.name = "devGroupEnableCheck",
                             .kind = Kind::Check,
                             .key = "GroupEnable",
                             .checkText = "启用透传组"}),
                  line("本地透传组", {.name = "devLocalGroup", .key = "LocalGroup"}),
                  line("目标透传组", {.name = "devRemoteGroup", .key = "RemoteGroup"})}));

    // Both labels here are long, so they get 20 characters instead of the default 10.
    groups.push_back(
        extGroup("异常重启机制", "devExpandAutoRebootCfg", "devExpandAutoRebootCfg",
                 {line("串口空闲超时重启（秒）",
                       {.name = "devSerialTimeoutReboot", .key = "SerialIdleReboot"}, 20),
                  line("网络空闲超时重启（秒）",
                       {.name = "devNetTimeoutReboot", .key = "NetIdleReboot"}, 20)}));

    groups.push_back(extGroup(
        "Http Client", "devHttpcFrameCfg", "devHttpcFrame",
        {checkLine({.name = "devHttpcHeaderDelCheck",
                    .kind = Kind::Check,
                    .key = "HttpHeaderDel",
                    .checkText = "去包头"}),
         line("推送方法", {.name = "devHttpMethod", .kind = Kind::Choice, .key = "HttpMethod"}, 13),
         line("HTTP URL", {.name = "devUrlHttpc", .key = "HttpUrl"}),
         line("HTTP 包头", {.name = "devHeaderHttpc", .key = "HttpHeader"})}));

    // The check box is packed at the left at natural width; the KeepAlive field and its label are
    // both packed from the right, with the label after the field in item order, which is why
    // fieldCaption also looks forward.
    LineSpec mqttFirst{
        {field({.name = "devMQTTCCleanSessionCheck",
                .kind = Kind::Check,
                .key = "CleanSession",
                .checkText = "CleanSession"},
               {Side::Left, Fill::X, false, topLeft, 1, 0}),
         field({.name = "devMQTTCKeepAlive", .key = "KeepAlive", .widthChars = 6},
               {Side::Right, Fill::X, true, topRight, 1, 0}),
         label("KeepAlive", "devLableMQTTCKeepAlive", 5,
               {Side::Right, Fill::X, true, topLeft, 1, 0}, Qt::AlignRight | Qt::AlignVCenter)}};
    // Each QoS drop-down list is 5 characters wide.
    auto qos = [](std::string name, std::string key) {
        return FieldSpec{
            .name = std::move(name), .kind = Kind::Choice, .key = std::move(key), .widthChars = 5};
    };
    // Both retain boxes show the same text, "RETAIN"; their captions differ only by the group
    // label before them.
    auto retain = [](std::string name, std::string key) {
        return FieldSpec{.name = std::move(name),
                         .kind = Kind::Check,
                         .key = std::move(key),
                         .checkText = "RETAIN"};
    };
    // Four lines follow the first: publish and last will carry a retain box, subscribe has none,
    // and the last line holds the will message.
    groups.push_back(
        extGroup("MQTT Client", "devMQTTCFrameCfg", "devMQTTCFrame",
                 {mqttFirst,
                  mqttTopicLine("数据发布", "devLableMQTTCPublish",
                                retain("devMQTTCPublishRetainCheck", "PubRetain"),
                                qos("devMQTTCPublishQOS", "PubQOS"),
                                {.name = "devMQTTCPublishTopic", .key = "PubTopic"}),
                  mqttTopicLine("数据订阅", "devLableMQTTCSub", std::nullopt,
                                qos("devMQTTCSubQOS", "SubQOS"),
                                {.name = "devMQTTCSubTopic", .key = "SubTopic"}),
                  // "devLableMQTTCLastWill" is the label of the message line below.
                  mqttTopicLine("遗嘱消息", "devLableMQTTCLastWillQOS",
                                retain("devMQTTCLastWillRetainCheck", "WillRetain"),
                                qos("devMQTTCLastWillQOS", "WillQOS"),
                                {.name = "devMQTTCLastWillTopic", .key = "WillTopic"}),
                  line("遗嘱消息体", {.name = "devMQTTCLastWill", .key = "WillMsg"}, 3)}));

    return groups;
}

std::vector<LineSpec> buildUpgradeLines() {
    // Each upgrade field has no record key and starts with "0", 5 characters wide; its label name
    // follows labelNameFor.
    auto versionLine = [](std::string text, std::string name) {
        std::string labelName = labelNameFor(name);
        // These items use Qt::AlignLeft and Qt::AlignRight without the top flag that the column
        // lines use.
        return LineSpec{{label(std::move(text), std::move(labelName), 7,
                               {Side::Left, Fill::X, true, Qt::AlignLeft, 1, 0}),
                         field({.name = std::move(name), .initialText = "0", .widthChars = 5},
                               {Side::Right, Fill::X, true, Qt::AlignRight, 1, 0})}};
    };
    return {versionLine("主版本号", "devUpgradeMajorVersion"),
            versionLine("次版本号", "devUpgradeMinorVersion")};
}

} // namespace

const std::vector<GroupSpec>& mainColumnGroups() {
    // The list is built on the first call only; the returned reference stays valid until the
    // program ends.
    static const std::vector<GroupSpec> groups = buildMainColumn();
    return groups;
}

const std::vector<GroupSpec>& extendedColumnGroups() {
    static const std::vector<GroupSpec> groups = buildExtendedColumn();
    return groups;
}

const std::vector<LineSpec>& upgradeVersionLines() {
    static const std::vector<LineSpec> lines = buildUpgradeLines();
    return lines;
}

std::string holderName(const FieldSpec& field) {
    // The "Check" suffix is replaced only on check boxes, so "devMQTTCCleanSessionCheck" gives
    // "devMQTTCCleanSessionVar"; any other field just gets "Var" appended.
    const std::string suffix = "Check";
    if (field.kind == Kind::Check && field.name.ends_with(suffix))
        return field.name.substr(0, field.name.size() - suffix.size()) + "Var";
    return field.name + "Var";
}

// Returns pointers into the static lists, walking the main groups, then the extended groups, then
// the upgrade lines, and within each group its columns, lines and items in order.
std::vector<const FieldSpec*> allFields() {
    std::vector<const FieldSpec*> out;
    auto collect = [&out](const std::vector<LineSpec>& lines) {
        for (const LineSpec& l : lines)
            for (const ItemSpec& item : l.items)
                if (item.field)
                    out.push_back(&*item.field);
    };
    for (const auto* groups : {&mainColumnGroups(), &extendedColumnGroups()})
        for (const GroupSpec& g : *groups)
            for (const ColumnSpec& c : g.columns)
                collect(c.lines);
    collect(upgradeVersionLines());
    return out;
}

QString fieldCaption(const std::string& name) {
    // A field's label stands before it in its line; only "KeepAlive" has its label after it.
    const auto labelIn = [&name](const LineSpec& line) -> std::optional<std::string> {
        // Holds the most recent label item in the line; a field met in between, such as a retain
        // box, does not clear it.
        const ItemSpec* before = nullptr;
        for (std::size_t i = 0; i < line.items.size(); ++i) {
            const ItemSpec& item = line.items[i];
            if (!item.field) {
                before = &item;
                continue;
            }
            if (item.field->name != name)
                continue;
            // A check box's own text wins even when a label stands before it.
            if (item.field->kind == Kind::Check)
                return item.field->checkText;
            if (before)
                return before->labelText;
            // Reached only when no label precedes the field, as with the KeepAlive field; the
            // first label after it is used.
            for (std::size_t j = i + 1; j < line.items.size(); ++j)
                if (!line.items[j].field)
                    return line.items[j].labelText;
            return std::nullopt;
        }
        return std::nullopt;
    };
    // The first line holding the field decides the caption; the upgrade lines are not searched, so
    // their fields fall back to the bare name.
    for (const auto* groups : {&mainColumnGroups(), &extendedColumnGroups()})
        for (const GroupSpec& g : *groups)
            for (const ColumnSpec& c : g.columns)
                for (const LineSpec& l : c.lines)
                    if (const auto label = labelIn(l))
                        return QStringLiteral("“%1”中的“%2”")
                            .arg(QString::fromStdString(g.title), QString::fromStdString(*label));
    return QString::fromStdString(name);
}

// Builds a fresh list on each call and returns the first field whose key matches, or nullptr when
// none does.
const FieldSpec* fieldOfKey(std::string_view key) {
    for (const FieldSpec* f : allFields())
        if (f->key == key)
            return f;
    return nullptr;
}

QString keyCaption(const std::string& key) {
    const config::KeyDef* def = config::findKey(key);
    const FieldSpec* field = fieldOfKey(key);
    // The bare key is used when the key table lacks it, marks it shownOnly, or no form field shows
    // it.
    if (!def || def->shownOnly || !field)
        return QString::fromStdString(key);
    return fieldCaption(field->name);
}

} // namespace form
