// The built-in recipe catalogue: one recipe, for Adobe Photoshop.
#include "shared/recipes/BuiltInRecipes.h"

namespace olvane {

// Holds the recipe catalogue as one JSON text in a raw string literal, so quotes and line breaks
// stand unescaped and the build does not check the JSON. Each file source pairs a root and a
// folder path, which may hold wildcards, with a name pattern and its own limits; both platforms
// reuse the same source ids. Recipe resolution takes only the "mac" part. The file limits there
// add up to 3211264 bytes (three times 524288, 262144 and 131072, plus 65536, 262144 and 131072),
// which stays below maxBundleBytes at 4194304; recheck that sum when raising a limit.
const char* const kBuiltInRecipesDocument = R"json({
  "schemaVersion": 1,
  "recipes": [
    {
      "id": "adobe.photoshop",
      "title": "Adobe Photoshop",
      "matches": ["photoshop"],
      "windowHours": 72,
      "maxBundleBytes": 4194304,
      "mac": {
        "appIds": ["com.adobe.Photoshop"],
        "files": [
          {"id": "ps_crash_reports", "root": "userLogs", "path": "DiagnosticReports",
           "glob": "Adobe Photoshop*.ips", "maxFiles": 3, "maxBytesPerFile": 524288},
          {"id": "ps_uxp_logs", "root": "userLogs", "path": "Adobe/Adobe Photoshop *",
           "glob": "*.log", "maxFiles": 3, "maxBytesPerFile": 262144},
          {"id": "ps_gpu_report", "root": "userPreferences", "path": "Adobe Photoshop * Settings",
           "glob": "sniffer-out.txt", "maxFiles": 1, "maxBytesPerFile": 65536},
          {"id": "ps_cep_logs", "root": "userLogs", "path": "CSXS",
           "glob": "CEP*-PHXS*.log", "maxFiles": 3, "maxBytesPerFile": 131072},
          {"id": "cc_desktop_log", "root": "userLogs", "path": "CreativeCloud/ACC",
           "glob": "ACC.log", "maxFiles": 1, "maxBytesPerFile": 262144},
          {"id": "cc_install_log", "root": "systemLogs", "path": "Adobe/Installers",
           "glob": "Install.log", "maxFiles": 1, "maxBytesPerFile": 131072}
        ],
        "unifiedLog": {
          "processes": ["Adobe Photoshop 2026", "Adobe Photoshop 2025", "Adobe Photoshop 2024"],
          "maxEntries": 400
        }
      },
      "windows": {
        "appIds": ["Photoshop.exe"],
        "files": [
          {"id": "ps_crash_reports", "root": "localAppData", "path": "CrashDumps",
           "glob": "Photoshop.exe*.dmp.txt", "maxFiles": 3, "maxBytesPerFile": 524288},
          {"id": "ps_uxp_logs", "root": "roamingAppData", "path": "Adobe/Adobe Photoshop *",
           "glob": "*.log", "maxFiles": 3, "maxBytesPerFile": 262144},
          {"id": "ps_gpu_report", "root": "roamingAppData",
           "path": "Adobe/Adobe Photoshop */Adobe Photoshop * Settings",
           "glob": "sniffer-out.txt", "maxFiles": 1, "maxBytesPerFile": 65536},
          {"id": "cc_desktop_log", "root": "localAppData", "path": "Temp/CreativeCloud/ACC",
           "glob": "ACC.log", "maxFiles": 1, "maxBytesPerFile": 262144},
          {"id": "cc_install_log", "root": "programData", "path": "Adobe/Installer",
           "glob": "Install.log", "maxFiles": 1, "maxBytesPerFile": 131072}
        ]
      }
    }
  ]
}
)json";

} // namespace olvane
