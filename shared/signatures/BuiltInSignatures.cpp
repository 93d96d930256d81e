// The built-in management-tool signature list: 56 tools, edition 3.
#include "shared/signatures/BuiltInSignatures.h"

namespace olvane {

// clang-format off
const char* const kBuiltInSignaturesDocument = R"json({
  "schemaVersion": 1,
  "version": 3,
  "signatures": [
    {"id": "jamf.pro", "name": "Jamf Pro", "category": "mdm", "confidence": "confirmed", "mac": {"paths": ["/usr/local/jamf/bin/jamf", "/Library/Application Support/JAMF"], "launchdLabels": ["com.jamfsoftware.*"], "mdmHosts": ["*.jamfcloud.com"], "server": {"file": "/Library/Preferences/com.jamfsoftware.jamf.plist", "format": "plist", "key": "jss_url"}}},
    {"id": "kandji", "name": "Kandji (Iru)", "category": "mdm", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Application Support/Kandji", "/Library/Kandji", "/usr/local/bin/iru", "/Applications/Iru Agent.app"], "launchdLabels": ["com.kandji.*", "io.kandji.*"], "mdmHosts": ["*.kandji.io"]}},
    {"id": "addigy", "name": "Addigy", "category": "mdm", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Addigy/go-agent"], "launchdLabels": ["com.addigy.*"], "mdmHosts": ["*.addigy.com"]}},
    {"id": "mosyle", "name": "Mosyle", "category": "mdm", "confidence": "unconfirmed", "mac": {"mdmHosts": ["*.mosyle.com"]}},
    {"id": "hexnode", "name": "Hexnode", "category": "mdm", "confidence": "unconfirmed", "mac": {"mdmHosts": ["*.hexnodemdm.com"]}},
    {"id": "jamf.now", "name": "Jamf Now", "category": "mdm", "confidence": "unconfirmed", "mac": {"mdmHosts": ["*.jamfnow.com"]}},
    {"id": "simplemdm", "name": "SimpleMDM", "category": "mdm", "confidence": "unconfirmed", "mac": {"mdmHosts": ["*.simplemdm.com"]}},
    {"id": "workspace.one", "name": "Workspace ONE", "category": "mdm", "confidence": "unconfirmed", "mac": {"mdmHosts": ["*.awmdm.com"]}},
    {"id": "microsoft.intune", "name": "Microsoft Intune", "category": "mdm", "confidence": "unconfirmed", "mac": {"bundleIds": ["com.microsoft.CompanyPortalMac"], "paths": ["/Library/Intune/Microsoft Intune Agent.app", "/Applications/Company Portal.app"], "launchdLabels": ["com.microsoft.intune*"], "mdmHosts": ["*.manage.microsoft.com"]}, "linux": {"packages": ["intune-portal"], "paths": ["/opt/microsoft/intune"]}},
    {"id": "n-able", "name": "N-able", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/Library/MspAgent"]}},
    {"id": "ninjaone", "name": "NinjaOne", "category": "rmm", "confidence": "unconfirmed", "mac": {"paths": ["/Applications/NinjaRMMAgent"], "launchdLabels": ["com.ninjarmm.*"]}, "linux": {"paths": ["/opt/NinjaRMMAgent"], "units": ["ninjarmm-agent.service"]}},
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
    {"id": "teamviewer", "name": "TeamViewer", "category": "remote_access", "confidence": "unconfirmed", "mac": {"bundleIds": ["com.teamviewer.TeamViewer", "com.teamviewer.TeamViewerHost"], "paths": ["/Applications/TeamViewer.app", "/Applications/TeamViewerHost.app"], "launchdLabels": ["com.teamviewer.*"]}, "linux": {"packages": ["teamviewer", "teamviewer-host"], "paths": ["/opt/teamviewer"], "units": ["teamviewerd.service"]}},
    {"id": "anydesk", "name": "AnyDesk", "category": "remote_access", "confidence": "unconfirmed", "mac": {"bundleIds": ["com.philandro.anydesk"], "paths": ["/Applications/AnyDesk.app"], "launchdLabels": ["com.philandro.anydesk*"]}, "linux": {"packages": ["anydesk"], "paths": ["/usr/bin/anydesk"], "units": ["anydesk.service"]}},
    {"id": "splashtop", "name": "Splashtop", "category": "remote_access", "confidence": "unconfirmed", "mac": {"paths": ["/Applications/Splashtop Streamer.app"], "launchdLabels": ["com.splashtop.*"]}},
    {"id": "sentinelone", "name": "SentinelOne", "category": "security", "confidence": "unconfirmed", "mac": {"paths": ["/usr/local/bin/sentinelctl", "/Library/Sentinel"], "launchdLabels": ["com.sentinelone.*"]}, "linux": {"packages": ["sentinelagent"], "paths": ["/opt/sentinelone"], "units": ["sentinelone.service"]}},
    {"id": "crowdstrike.falcon", "name": "CrowdStrike Falcon", "category": "security", "confidence": "unconfirmed", "mac": {"bundleIds": ["com.crowdstrike.falcon.App"], "paths": ["/Applications/Falcon.app", "/Applications/Falcon.app/Contents/Resources/falconctl"], "launchdLabels": ["com.crowdstrike.*"]}, "linux": {"packages": ["falcon-sensor"], "paths": ["/opt/CrowdStrike"], "units": ["falcon-sensor.service"]}},
    {"id": "sophos", "name": "Sophos", "category": "security", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Sophos Anti-Virus", "/Applications/Sophos"], "launchdLabels": ["com.sophos.*"]}},
    {"id": "huntress", "name": "Huntress", "category": "security", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Application Support/Huntress"], "launchdLabels": ["com.huntress.*"]}},
    {"id": "bitdefender", "name": "Bitdefender", "category": "security", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Bitdefender"], "launchdLabels": ["com.bitdefender.*"]}},
    {"id": "microsoft.defender", "name": "Microsoft Defender for Endpoint", "category": "security", "confidence": "unconfirmed", "mac": {"bundleIds": ["com.microsoft.wdav"], "paths": ["/Applications/Microsoft Defender.app"], "launchdLabels": ["com.microsoft.fresno*", "com.microsoft.wdav*"]}, "linux": {"packages": ["mdatp"], "paths": ["/opt/microsoft/mdatp"], "units": ["mdatp.service"]}},
    {"id": "acronis", "name": "Acronis", "category": "backup", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Application Support/Acronis"], "launchdLabels": ["com.acronis.*"]}},
    {"id": "backblaze", "name": "Backblaze", "category": "backup", "confidence": "unconfirmed", "mac": {"paths": ["/Library/Backblaze.bzpkg"], "launchdLabels": ["com.backblaze.*"]}},
    {"id": "veeam", "name": "Veeam Agent", "category": "backup", "confidence": "unconfirmed", "mac": {"paths": ["/Applications/Veeam Agent.app"], "launchdLabels": ["com.veeam.*"]}, "linux": {"packages": ["veeam"], "paths": ["/opt/veeam"], "units": ["veeamservice.service"]}},
    {"id": "tactical.rmm", "name": "Tactical RMM", "category": "rmm", "confidence": "unconfirmed", "linux": {"paths": ["/usr/local/bin/tacticalagent"], "units": ["tacticalagent.service"], "server": {"file": "/etc/tacticalagent", "format": "json", "key": "baseurl"}}},
    {"id": "google.endpoint", "name": "Google endpoint management", "category": "mdm", "confidence": "unconfirmed"},
    {"id": "puppet", "name": "Puppet", "category": "mdm", "confidence": "unconfirmed", "linux": {"packages": ["puppet-agent", "puppet"], "paths": ["/etc/puppet/puppet.conf"], "units": ["puppet.service"], "server": {"file": "/etc/puppet/puppet.conf", "format": "keyValue", "key": "server"}}},
    {"id": "cfengine", "name": "CFEngine", "category": "mdm", "confidence": "unconfirmed", "linux": {"packages": ["cfengine3"], "paths": ["/var/lib/cfengine3"], "units": ["cfengine3.service"]}},
    {"id": "zabbix.agent", "name": "Zabbix agent", "category": "rmm", "confidence": "unconfirmed", "linux": {"packages": ["zabbix-agent", "zabbix-agent2"], "paths": ["/etc/zabbix"], "units": ["zabbix-agent.service", "zabbix-agent2.service"], "server": {"file": "/etc/zabbix/zabbix_agentd.conf", "format": "keyValue", "key": "ServerActive"}}},
    {"id": "fusioninventory", "name": "FusionInventory agent", "category": "rmm", "confidence": "unconfirmed", "linux": {"packages": ["fusioninventory-agent"], "paths": ["/etc/fusioninventory/agent.cfg"], "units": ["fusioninventory-agent.service"], "server": {"file": "/etc/fusioninventory/agent.cfg", "format": "keyValue", "key": "server"}}},
    {"id": "ocsinventory", "name": "OCS Inventory agent", "category": "rmm", "confidence": "unconfirmed", "linux": {"packages": ["ocsinventory-agent"], "paths": ["/etc/ocsinventory/ocsinventory-agent.cfg"], "server": {"file": "/etc/ocsinventory/ocsinventory-agent.cfg", "format": "keyValue", "key": "server"}}},
    {"id": "nagios.nrpe", "name": "Nagios NRPE", "category": "rmm", "confidence": "unconfirmed", "linux": {"packages": ["nagios-nrpe-server"], "paths": ["/etc/nagios/nrpe.cfg"], "units": ["nagios-nrpe-server.service"]}},
    {"id": "munin.node", "name": "Munin node", "category": "rmm", "confidence": "unconfirmed", "linux": {"packages": ["munin-node"], "units": ["munin-node.service"]}},
    {"id": "x2go", "name": "X2Go server", "category": "remote_access", "confidence": "unconfirmed", "linux": {"packages": ["x2goserver"], "units": ["x2goserver.service"]}},
    {"id": "xrdp", "name": "xrdp", "category": "remote_access", "confidence": "unconfirmed", "linux": {"packages": ["xrdp"], "paths": ["/etc/xrdp"], "units": ["xrdp.service", "xrdp-sesman.service"]}},
    {"id": "vnc.server", "name": "VNC server", "category": "remote_access", "confidence": "unconfirmed", "linux": {"packages": ["tigervnc-standalone-server", "x11vnc"], "units": ["tigervncserver@*", "x11vnc*"]}},
    {"id": "clamav", "name": "ClamAV", "category": "security", "confidence": "unconfirmed", "linux": {"packages": ["clamav-daemon", "clamav"], "units": ["clamav-daemon.service", "clamav-freshclam.service"]}},
    {"id": "fail2ban", "name": "Fail2ban", "category": "security", "confidence": "unconfirmed", "linux": {"packages": ["fail2ban"], "paths": ["/etc/fail2ban"], "units": ["fail2ban.service"]}},
    {"id": "rkhunter", "name": "Rootkit Hunter", "category": "security", "confidence": "unconfirmed", "linux": {"packages": ["rkhunter"], "paths": ["/etc/rkhunter.conf"]}},
    {"id": "chkrootkit", "name": "chkrootkit", "category": "security", "confidence": "unconfirmed", "linux": {"packages": ["chkrootkit"]}},
    {"id": "aide", "name": "AIDE", "category": "security", "confidence": "unconfirmed", "linux": {"packages": ["aide"], "paths": ["/etc/aide"]}},
    {"id": "auditd", "name": "Linux audit daemon", "category": "security", "confidence": "unconfirmed", "linux": {"packages": ["auditd"], "units": ["auditd.service"]}},
    {"id": "borgbackup", "name": "BorgBackup", "category": "backup", "confidence": "unconfirmed", "linux": {"packages": ["borgbackup"], "paths": ["/usr/bin/borg"]}},
    {"id": "restic", "name": "restic", "category": "backup", "confidence": "unconfirmed", "linux": {"packages": ["restic"]}},
    {"id": "duplicity", "name": "Duplicity", "category": "backup", "confidence": "unconfirmed", "linux": {"packages": ["duplicity", "deja-dup"]}},
    {"id": "bacula", "name": "Bacula file daemon", "category": "backup", "confidence": "unconfirmed", "linux": {"packages": ["bacula-fd"], "paths": ["/etc/bacula/bacula-fd.conf"], "units": ["bacula-fd.service"]}},
    {"id": "rsnapshot", "name": "rsnapshot", "category": "backup", "confidence": "unconfirmed", "linux": {"packages": ["rsnapshot"], "paths": ["/etc/rsnapshot.conf"]}}
  ]
}
)json";
// clang-format on

} // namespace olvane
