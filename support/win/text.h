// Conversions between the system's UTF-16 and the UTF-8 and ANSI texts of
// the tools and tests.
#pragma once

#include <windows.h>

#include <string>

namespace hwsupport {

std::wstring WideFrom(const std::string& text, UINT codePage);
std::string TextFrom(const std::wstring& wide, UINT codePage);

inline std::wstring WideFromUtf8(const std::string& utf8) { return WideFrom(utf8, CP_UTF8); }
inline std::string Utf8FromWide(const std::wstring& wide) { return TextFrom(wide, CP_UTF8); }
// Text in the system's ANSI code page (what the module returns) as UTF-8.
inline std::string Utf8FromAnsi(const std::string& ansi) { return Utf8FromWide(WideFrom(ansi, CP_ACP)); }

}  // namespace hwsupport
