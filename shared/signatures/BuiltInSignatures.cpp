// The built-in management-tool signature list: 35 tools, edition 2.
#include "shared/signatures/BuiltInSignatures.h"

namespace olvane {

// clang-format off
const char* const kBuiltInSignaturesDocument = R"json({
  "schemaVersion": 1,
  "version": 2,
  "signatures": [
    {"id": "jamf.pro", "name": "Jamf Pro", "category": "mdm", "confidence": "confirmed", "mac": {"paths": ["/usr/local/jamf/bin/jamf", "/Library/Application Support/JAMF"], "launchdLabels": ["com.jamfsoftware.*"], "mdmHosts": ["*.jamfcloud.com"], "server": {"file": "/Library/Preferences/com.jamfsoftware.jamf.plist", "format": "plist", "key": "jss_url"}}},
    {"id": "kandji", "name": "Kandji (Iru)", "category": "mdm", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Application Support/Kandji", "/Library/Kandji", "/usr/local/bin/iru", "/Applications/Iru Agent.app"], "launchdLabels": ["com.kandji.*", "io.kandji.*"], "mdmHosts": ["*.kandji.io"]}},
    {"id": "addigy", "name": "Addigy", "category": "mdm", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Addigy/go-agent"], "launchdLabels": ["com.addigy.*"], "mdmHosts": ["*.addigy.com"]}},
    {"id": "mosyle", "name": "Mosyle", "category": "mdm", "confidence": "unconfirmed", "mac": {"mdmHosts": ["*.mosyle.com"]}},
    {"id": "hexnode", "name": "Hexnode", "category": "mdm", "confidence": "unconfirmed", "mac": {"mdmHosts": ["*.hexnodemdm.com"]}},
    {"id": "jamf.now", "name": "Jamf Now", "category": "mdm", "confidence": "unconfirmed", "mac": {"mdmHosts": ["*.jamfnow.com"]}},
    {"id": "simplemdm", "name": "SimpleMDM", "category": "mdm", "confidence": "unconfirmed", "mac": {"mdmHosts": ["*.simplemdm.com"]}},
    {"id": "workspace.one", "name": "Workspace ONE", "category": "mdm", "confidence": "unconfirmed", "mac": {"mdmHosts": ["*.awmdm.com"]}},
    {"id": "microsoft.intune", "name": "Microsoft Intune", "category": "mdm", "confidence": "unconfirmed", "mac": {"bundleIds": ["com.microsoft.CompanyPortalMac"], "paths": ["/Library/Intune/Microsoft Intune Agent.app", "/Applications/Company Portal.app"], "launchdLabels": ["com.microsoft.intune*"], "mdmHosts": ["*.manage.microsoft.com"]}},
    {"id": "n-able", "name": "N-able", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/Library/MspAgent"]}},
    {"id": "ninjaone", "name": "NinjaOne", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/Applications/NinjaRMMAgent"], "launchdLabels": ["com.ninjarmm.*"]}},
    {"id": "datto.rmm", "name": "Datto RMM", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/Applications/AEM Agent.app"], "launchdLabels": ["com.datto.*", "com.centrastage.*"]}},
    {"id": "connectwise.automate", "name": "ConnectWise Automate", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/usr/local/ltechagent"], "launchdLabels": ["com.labtechsoftware.*"]}},
    {"id": "kaseya.vsa", "name": "Kaseya VSA", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Kaseya"], "launchdLabels": ["com.kaseya.*"]}},
    {"id": "atera", "name": "Atera", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Application Support/com.atera.ateraagent"], "launchdLabels": ["com.atera.*"]}},
    {"id": "syncro", "name": "Syncro", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Application Support/Syncro"], "launchdLabels": ["com.syncromsp.*", "com.syncro.*"]}},
    {"id": "action1", "name": "Action1", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/opt/action1"], "launchdLabels": ["com.action1.*"]}},
    {"id": "pulseway", "name": "Pulseway", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/Applications/Pulseway.app"], "launchdLabels": ["com.mmsoft.pulseway*", "com.pulseway.*"]}},
    {"id": "superops", "name": "SuperOps", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/Library/SuperOps"], "launchdLabels": ["com.superops.*", "ai.superops.*"]}},
    {"id": "level", "name": "Level", "category": "rmm", "confidence": "confirmed", "mac": {"paths": ["/usr/local/bin/level", "/Applications/Level.app", "/Library/LaunchDaemons/Level.plist"]}},
    {"id": "screenconnect", "name": "ConnectWise ScreenConnect", "category": "remote_access", "confidence": "unconfirmed", "mac": {"launchdLabels": ["screenconnect-*", "com.screenconnect.*"]}},
    {"id": "teamviewer", "name": "TeamViewer", "category": "remote_access", "confidence": "unconfirmed", "mac": {"bundleIds": ["com.teamviewer.TeamViewer", "com.teamviewer.TeamViewerHost"], "paths": ["/Applications/TeamViewer.app", "/Applications/TeamViewerHost.app"], "launchdLabels": ["com.teamviewer.*"]}},
    {"id": "anydesk", "name": "AnyDesk", "category": "remote_access", "confidence": "unconfirmed", "mac": {"bundleIds": ["com.philandro.anydesk"], "paths": ["/Applications/AnyDesk.app"], "launchdLabels": ["com.philandro.anydesk*"]}},
    {"id": "splashtop", "name": "Splashtop", "category": "remote_access", "confidence": "unconfirmed", "mac": {"paths": ["/Applications/Splashtop Streamer.app"], "launchdLabels": ["com.splashtop.*"]}},
    {"id": "sentinelone", "name": "SentinelOne", "category": "security", "confidence": "unconfirmed", "mac": {"paths": ["/usr/local/bin/sentinelctl", "/Library/Sentinel"], "launchdLabels": ["com.sentinelone.*"]}},
    {"id": "crowdstrike.falcon", "name": "CrowdStrike Falcon", "category": "security", "confidence": "unconfirmed", "mac": {"bundleIds": ["com.crowdstrike.falcon.App"], "paths": ["/Applications/Falcon.app", "/Applications/Falcon.app/Contents/Resources/falconctl"], "launchdLabels": ["com.crowdstrike.*"]}},
    {"id": "sophos", "name": "Sophos", "category": "security", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Sophos Anti-Virus", "/Applications/Sophos"], "launchdLabels": ["com.sophos.*"]}},
    {"id": "huntress", "name": "Huntress", "category": "security", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Application Support/Huntress"], "launchdLabels": ["com.huntress.*"]}},
    {"id": "bitdefender", "name": "Bitdefender", "category": "security", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Bitdefender"], "launchdLabels": ["com.bitdefender.*"]}},
    {"id": "microsoft.defender", "name": "Microsoft Defender for Endpoint", "category": "security", "confidence": "unconfirmed", "mac": {"bundleIds": ["com.microsoft.wdav"], "paths": ["/Applications/Microsoft Defender.app"], "launchdLabels": ["com.microsoft.fresno*", "com.microsoft.wdav*"]}},
    {"id": "acronis", "name": "Acronis", "category": "backup", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Application Support/Acronis"], "launchdLabels": ["com.acronis.*"]}},
    {"id": "backblaze", "name": "Backblaze", "category": "backup", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Backblaze.bzpkg"], "launchdLabels": ["com.backblaze.*"]}},
    {"id": "veeam", "name": "Veeam Agent", "category": "backup", "confidence": "unconfirmed", "mac": {"paths": ["/Applications/Veeam Agent.app"], "launchdLabels": ["com.veeam.*"]}},
    {"id": "tactical.rmm", "name": "Tactical RMM", "category": "rmm", "confidence": "unconfirmed"},
    {"id": "google.endpoint", "name": "Google endpoint management", "category": "mdm", "confidence": "unconfirmed"}
  ]
}
)json";
// clang-format on

} // namespace olvane
