// What Windows-only code (the WebView2 backend) shares with the platform layer, beside
// the portable services of platform.h. Only code built for Windows includes it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tallowby::platform {

// The text value `name` under `key` of `root`, of the registry types `types` (RRF_RT_*
// flags; add RRF_NOEXPAND to keep %VARIABLES% as written). nullopt when it is not there
// or is of another type.
std::optional<std::wstring> registry_text(HKEY root, const wchar_t* key, const wchar_t* name,
                                          DWORD types = RRF_RT_REG_SZ);

}  // namespace tallowby::platform
