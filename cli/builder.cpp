#include "cli/builder.h"

#include "cli/records.h"
#include "form/form.h"
#include "protocol/diag.h"
#include "widgets/messagebox.h"

#include <QMessageBox>
#include <QWidget>

#include <exception>
#include <string_view>
#include <vector>

namespace cli {

namespace {

// Collects what the form says while it works: its message boxes instead of showing them, and
// its diagnostic lines, which still go where they went before.
class Listener {
  public:
    Listener() {
        previousHook = messagebox::setHook([this](QMessageBox& box) {
            boxes.push_back(box.windowTitle().toStdString() + ": " + box.text().toStdString());
        });
        previousSink = diag::setSink([this](std::string_view line) {
            lines.emplace_back(line);
            if (previousSink)
                previousSink(line);
        });
    }
    ~Listener() {
        messagebox::setHook(std::move(previousHook));
        diag::setSink(std::move(previousSink));
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // The reasons given so far, on one line.
    std::string reasons() const {
        std::string out;
        for (const auto* list : {&lines, &boxes})
            for (const std::string& r : *list)
                out += (out.empty() ? "" : "; ") + r;
        return out;
    }

    std::vector<std::string> boxes;
    std::vector<std::string> lines;

  private:
    messagebox::Hook previousHook;
    diag::Sink previousSink;
};

} // namespace

std::string buildCommand(const protocol::Json& record) {
    QWidget window;
    QWidget mainColumn(&window);
    QWidget extendedColumn(&window);
    form::Form form(&mainColumn, &extendedColumn, &window);

    const std::string id =
        record.contains("DevID") ? protocol::fieldText(record.at("DevID")) : std::string("?");
    {
        Listener fill;
        try {
            form.devUpdateParama(record);
        } catch (const std::exception& e) {
            throw Refused("the record of " + id + " cannot be read completely, so it is not " +
                          "written: " + e.what());
        }
        if (!form.fillComplete() || !fill.boxes.empty())
            throw Refused("the record of " + id + " cannot be read completely, so it is not " +
                          "written: " + fill.reasons());
    }
    try {
        return form.devGetParama();
    } catch (const std::exception& e) {
        throw Refused(std::string("the configuration command cannot be built: ") + e.what());
    }
}

} // namespace cli
