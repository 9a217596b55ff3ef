// Checks of the three hex fields when they lose focus.

#include "form/fields.h"
#include "form/form.h"
#include "protocol/diag.h"
#include "protocol/hextext.h"
#include "widgets/messagebox.h"

#include <cstddef>
#include <string>

namespace {

// Box opens the error box for an over-long text and Silent only empties the field. Text that is
// not hex always gets the box.
enum class OverLong { Box, Silent };

// Prints the field's text and then its byte count as diagnostic lines. Returns true for valid hex
// of at most maxHexBytes bytes; otherwise it empties the field and returns false.
bool checkHexField(form::Form& w, const char* name, OverLong overLong) {
    form::TextVar& var = w.fields().text(name);
    const std::string text = var.get().toStdString();
    diag::line("do it " + text);

    auto reject = [&](bool box) {
        var.set(QString());
        if (box)
            messagebox::information(
                w.dialogParent(), QStringLiteral("错误"),
                QStringLiteral("请输入正确的十六进制数据，最长不得超过40字节，可用空格隔开"));
        return false;
    };

    // Counts whitespace-separated words of even length, for example "0A 1b2C" gives 3. "ABC" or
    // "0G" gives no count.
    const auto bytes = protocol::hexByteCount(text);
    if (!bytes)
        return reject(true);
    diag::line(std::to_string(*bytes));
    if (*bytes > protocol::maxHexBytes)
        return reject(overLong == OverLong::Box);
    return true;
}

} // namespace

bool form::Form::regpkgishex() {
    return checkHexField(*this, "devRegPkgDefine", OverLong::Box);
}

bool form::Form::netheartbitishex() {
    return checkHexField(*this, "devNetHeartbit", OverLong::Box);
}

bool form::Form::serialheartbitishex() {
    // An over-long serial heartbeat is emptied without a word.
    return checkHexField(*this, "devSerialHeartbit", OverLong::Silent);
}
