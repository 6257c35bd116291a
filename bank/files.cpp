// The record name rule of the sample bank's files.
#include "bank/files.h"

#include <cctype>

namespace bank {

bool plainrecord(const std::string& record, DefaultRecord def) {
    if (record.empty() || record.size() > kRecordLength) return false;
    if (def == DefaultRecord::Refused && record == kDefaultRecord) return false;
    for (char c : record)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

}  // namespace bank
