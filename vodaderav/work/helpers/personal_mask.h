// Personal data in operator texts and log lines: a customer's name and telephone are never
// written whole.
#pragma once

#include <string>

namespace vdr::work {

// The name with its second character (UTF-8) replaced by the black star U+2605; a name of
// one character or none is unchanged ("张三" → "张★", "欧阳娜娜" → "欧★娜娜").
std::string MaskName(const std::string& name);
// The telephone with every digit but the first three and the last four replaced by "*"
// ("13812345678" → "138****5678"); a number of seven digits or fewer is unchanged.
std::string MaskTelephone(const std::string& telephone);

}  // namespace vdr::work
