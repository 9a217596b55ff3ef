#pragma once

#include "discovery/address.h"
#include "protocol/json.h"

#include <optional>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace devicelist {

// Selected rows of the device list, top to bottom (not in the order they were selected).
std::vector<QTreeWidgetItem*> selectedRows(const QTreeWidget* list);

// Device ID shown in the topmost selected row, if any row is selected.
std::optional<std::string> topmostSelectedId(const QTreeWidget* list);

// The registry entry "addr": the sender of the datagram that brought the record.
protocol::Json addrEntry(const Address& addr);
// Reads "addr" back; throws protocol::ProtocolError when the record has none.
Address recordAddress(const protocol::Json& record);

} // namespace devicelist
