// Registration identity of the control: type library, coclass, interface, ProgIDs and GUIDs.
#pragma once

namespace lumo482 {

inline constexpr const char* kTypeLibraryName = "lumo482";
inline constexpr int kTypeLibraryMajor = 1;
inline constexpr int kTypeLibraryMinor = 0;
inline constexpr int kTypeLibraryLocale = 1033;
inline constexpr const char* kCoclassName = "CZR5";
inline constexpr const char* kCoclassHelp = "ZR5 Class";
inline constexpr const char* kCoclassFriendlyName = "CZR5 Object";
inline constexpr const char* kInterfaceName = "IZR5";
inline constexpr const char* kProgId = "lumo482.ZR5.1";
inline constexpr const char* kVersionIndependentProgId = "lumo482.ZR5";
inline constexpr const char* kThreadingModel = "apartment";
inline constexpr unsigned kMiscStatus = 131473;  // 0x20191
inline constexpr const char* kToolboxBitmap = "%MODULE%, 1";
inline constexpr const char* kAppIdName = "lumo482";
inline constexpr const char* kModuleName = "lumo482.DLL";

// Fixed identifiers; pages embed the control by the class identifier.
inline constexpr const char* kClassId = "{5F1A4C82-3B7E-4D19-9A61-0C4E2B7D4820}";
inline constexpr const char* kInterfaceId = "{5F1A4C83-3B7E-4D19-9A61-0C4E2B7D4820}";
inline constexpr const char* kTypeLibraryId = "{5F1A4C84-3B7E-4D19-9A61-0C4E2B7D4820}";

// The type library description, as text (one line per member with its id and help string).
extern const char* const kTypeLibraryDescription;

}  // namespace lumo482
