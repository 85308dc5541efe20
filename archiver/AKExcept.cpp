// The archiver's exception: message text from the code table, the component
// name in front, the code in five digits behind.
#include "archiver/AKExcept.h"

#include <algorithm>

#include "archiver/AKConst.h"

namespace {

// What follows the text: the code in five digits.
const std::string kNativeSuffix = " - Native error: ";

} // namespace

EAKException::EAKException(int code, const TComponent* source) : Exception(std::string()) {
    Build(code, source, nullptr);
}

EAKException::EAKException(int code, const TComponent* source, const std::vector<FmtArg>& args)
    : Exception(std::string()) {
    Build(code, source, &args);
}

EAKException::EAKException(int code, const TComponent* source, const std::vector<FmtArg>& args,
                           const std::string& cause)
    : Exception(std::string()) {
    Build(code, source, &args, cause);
}

// rfind finds the last " - Native error: ", so the new text goes in just in front of the five
// digits and they stay at the end. A message without that suffix gets " - more" appended at its
// end.
void EAKException::AppendCause(const std::string& more) {
    const std::string& message = Message();
    const size_t at = message.rfind(kNativeSuffix);
    SetMessage(at == std::string::npos ? message + " - " + more
                                       : message.substr(0, at) + " - " + more + message.substr(at));
}

// Build rewrites the whole message, so the null source given to the constructor leaves no trace;
// source and text take effect in the second build.
EAKException EAKException::WithText(int code, const TComponent* source, const std::string& text) {
    EAKException e(code, nullptr);
    e.Build(code, source, nullptr, "", &text);
    return e;
}

void EAKException::Build(int code, const TComponent* source, const std::vector<FmtArg>* args, const std::string& cause,
                         const std::string* replacement) {
    nativeError_ = code;
    errorCode_ = 0; // "Unknown error" unless the table knows the code
    // The search runs linearly and the first entry with the code wins. A code missing from the
    // table keeps message index 0.
    for (const TAKErrorCodeEntry& entry : ErrorCodeTable) {
        if (entry.Code == code) {
            errorCode_ = entry.MessageIndex;
            break;
        }
    }
    std::string text = replacement ? *replacement : ErrorMessages[errorCode_];
    if (args != nullptr) text = Format(text, *args);
    // An empty cause adds no " - " separator.
    if (!cause.empty()) text += " - " + cause;
    // The name prefix is added after args and cause are in the text, so it stays in front of them.
    if (source != nullptr && !source->Name().empty()) {
        text = Format("%s: %s", {source->Name(), text});
    }
    // The code is padded to five places and the padding spaces become zeros: code 7 gives "    7",
    // then "00007". A code with more than five digits is not padded at all.
    std::string digits = Format("%5d", {static_cast<int64_t>(nativeError_)});
    std::replace(digits.begin(), digits.end(), ' ', '0');
    SetMessage(text + kNativeSuffix + digits);
}
