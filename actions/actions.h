#pragma once

#include <cstdint>
#include <functional>
#include <string>

class SearchDevice;

namespace devicelist {
class DeviceList;
}
namespace form {
class Form;
}

namespace actions {

// The four device actions. Each sends at most one datagram, through the endpoint, to the
// device of the topmost selected row, on the devices' port.
class DeviceActions {
  public:
    using Endpoint = std::function<SearchDevice*()>;

    DeviceActions(form::Form& form, devicelist::DeviceList& devices, Endpoint endpoint,
                  std::uint16_t remotePort);

    void btWriteConfig();
    void btRestart();
    void btFactoryReset();
    void btUpgrade();

  private:
    void sendSimpleCommand(const char* line, const std::string& command);

    form::Form& form;
    devicelist::DeviceList& devices;
    Endpoint endpoint;
    std::uint16_t netRemotePort;
};

} // namespace actions
