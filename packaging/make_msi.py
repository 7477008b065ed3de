"""Builds hwsensors.msi from the release ZIP's tree with wixl (Debian's
msitools), so that Windows users install as they install exporters:

    make_msi.py --tree DIR --version 1.0.0 --out hwsensors.msi

DIR holds what the ZIP holds (README.txt, x86\\, x64\\, include\\, examples\\).
Everything goes per machine under Program Files\\hwsensors. The feature
"Service" is installed when the property LISTEN is given
(msiexec /i hwsensors.msi LISTEN=0.0.0.0:9184 /qn): it runs the 32-bit
"sensorhost service install --listen=[LISTEN]", which sets up restarts on
failure and a delayed start and waits for serve's start line, and
"sensorhost service uninstall" before the files go. wixl knows ServiceInstall
and ServiceControl, but a ServiceInstall registers its component's key file,
which would tie the tools to the optional feature, and sets no failure
actions. Only the package's own files are removed: a configuration file that
the user made beside a module (hwsensors.cfg) stays, with its folder. The
Start menu's folder "hwsensors" holds the guide, which says where the tools
are: nothing is put on the PATH.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import uuid
from xml.sax.saxutils import quoteattr

# Never changes: every version of the package upgrades every other.
UPGRADE_CODE = "6F1B8C2E-3A47-4D5B-9E61-2C8A0F7D4B13"
# Components keep their GUIDs across versions (their paths decide them), as
# Windows Installer counts a component's installations by its GUID.
COMPONENT_NAMESPACE = uuid.UUID("0D6B7A38-1E52-4C8F-A3B9-5F2E6D1C7A90")


def ident(prefix, relative):
    cleaned = "".join(c if c.isalnum() else "_" for c in relative)
    return f"{prefix}_{cleaned}"[:72]


def build_wxs(tree, version):
    components = []
    lines = []

    def directory(path, relative, depth):
        pad = "  " * depth
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            rel = f"{relative}/{name}" if relative else name
            if os.path.isdir(full):
                lines.append(f'{pad}<Directory Id={quoteattr(ident("dir", rel))} Name={quoteattr(name)}>')
                directory(full, rel, depth + 1)
                lines.append(f"{pad}</Directory>")
            else:
                cid = ident("c", rel)
                guid = str(uuid.uuid5(COMPONENT_NAMESPACE, rel.lower())).upper()
                components.append(cid)
                lines.append(f'{pad}<Component Id={quoteattr(cid)} Guid="{guid}">')
                lines.append(f'{pad}  <File Id={quoteattr(ident("f", rel))} Name={quoteattr(name)} '
                             f'Source={quoteattr(rel)} KeyPath="yes"/>')
                lines.append(f"{pad}</Component>")

    directory(tree, "", 5)
    # The 32-bit tools run on every Windows; a tree of the 64-bit ones alone
    # (a test's) serves with those.
    arch = next((a for a in ("x86", "x64") if os.path.exists(os.path.join(tree, a, "sensorhost.exe"))), None)
    if arch is None:
        sys.exit("make_msi.py: the tree has no x86\\sensorhost.exe (nor x64\\)")
    service_exe = ident("f", f"{arch}/sensorhost.exe")
    refs = "\n".join(f'      <ComponentRef Id="{c}"/>' for c in components + ["c_menu"])
    service_guid = str(uuid.uuid5(COMPONENT_NAMESPACE, "service")).upper()
    menu_guid = str(uuid.uuid5(COMPONENT_NAMESPACE, "start menu")).upper()
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="hwsensors {version}" Language="1033" Version="{version}" Manufacturer="hwsensors project"
           UpgradeCode="{UPGRADE_CODE}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="hwsensors: the sensor module, sensorhost and sensorfeed"/>
    <MajorUpgrade DowngradeErrorMessage="A newer hwsensors is installed already."/>
    <Media Id="1" Cabinet="hwsensors.cab" EmbedCab="yes"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <!-- The LISTEN of the installed version: an upgrade without LISTEN
         keeps the service as it was. -->
    <Property Id="INSTALLED_LISTEN">
      <RegistrySearch Id="InstalledListen" Root="HKLM" Key="Software\\hwsensors" Name="Listen" Type="raw"/>
    </Property>
    <CustomAction Id="KeepListen" Property="LISTEN" Value="[INSTALLED_LISTEN]"/>
    <!-- LISTEN counts where the service is set up: at the first install and
         at an upgrade. Run again over itself, the package only repairs its
         files, and would take LISTEN without acting on it (and Wine's
         msiexec would keep it for the next upgrade): refused, with the way
         to change the service. -->
    <Condition Message="hwsensors {version} is installed already, and LISTEN is taken only by a first install or an upgrade. To serve on another address, uninstall hwsensors (msiexec /x; your hwsensors.cfg stays) and install it again with LISTEN.">NOT Installed OR NOT LISTEN OR REMOVE</Condition>

    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="hwsensors">
{chr(10).join(lines)}
          <Component Id="c_service" Guid="{service_guid}">
            <RegistryValue Root="HKLM" Key="Software\\hwsensors" Name="Listen" Type="string"
                           Value="[LISTEN]" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
      <!-- The Start menu's "hwsensors" folder, for every user: the guide,
           which says where the tools are and how to run them. -->
      <Directory Id="ProgramMenuFolder">
        <Directory Id="MenuDir" Name="hwsensors">
          <Component Id="c_menu" Guid="{menu_guid}">
            <Shortcut Id="GuideShortcut" Name="hwsensors guide" Description="How to use hwsensors, sensorhost and sensorfeed"
                      Target="[INSTALLDIR]README.txt" WorkingDirectory="INSTALLDIR"/>
            <RemoveFolder Id="RemoveMenuDir" On="uninstall"/>
            <RegistryValue Root="HKLM" Key="Software\\hwsensors" Name="StartMenu" Type="integer" Value="1"
                           KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>

    <Feature Id="Program" Title="hwsensors" Level="1" Absent="disallow">
{refs}
    </Feature>
    <Feature Id="Service" Title="sensorhost serve as a Windows service" Level="1">
      <ComponentRef Id="c_service"/>
    </Feature>

    <CustomAction Id="InstallService" FileKey="{service_exe}" ExeCommand="service install &quot;--listen=[LISTEN]&quot;"
                  Execute="deferred" Impersonate="no" Return="check"/>
    <CustomAction Id="UninstallService" FileKey="{service_exe}" ExeCommand="service uninstall"
                  Execute="deferred" Impersonate="no" Return="ignore"/>
    <!-- Numbers, not Before and After, which wixl 0.101 places wrongly
         (an action "before RemoveFiles" at 1, one "after AppSearch" after
         InstallFinalize). The older version goes first, right after
         InstallValidate, its service with it; then the files, then the
         service of this one. -->
    <InstallUISequence>
      <Custom Action="KeepListen" Sequence="51">NOT Installed AND NOT LISTEN AND INSTALLED_LISTEN</Custom>
    </InstallUISequence>
    <InstallExecuteSequence>
      <Custom Action="KeepListen" Sequence="51">NOT Installed AND NOT LISTEN AND INSTALLED_LISTEN</Custom>
      <RemoveExistingProducts Sequence="1401"/>
      <Custom Action="UninstallService" Sequence="3490">REMOVE="ALL" OR (!Service=3 AND &amp;Service=2)</Custom>
      <Custom Action="InstallService" Sequence="4010">LISTEN AND &amp;Service=3 AND NOT Installed AND NOT REMOVE="ALL"</Custom>
    </InstallExecuteSequence>
  </Product>
</Wix>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--wxs", help="keep the generated source here")
    args = parser.parse_args()
    wxs = build_wxs(os.path.abspath(args.tree), args.version)
    with tempfile.TemporaryDirectory() as work:
        path = args.wxs or os.path.join(work, "hwsensors.wxs")
        with open(path, "w", encoding="utf-8") as f:
            f.write(wxs)
        # wixl takes sources relative to where it runs.
        subprocess.run(["wixl", "-a", "x86", "-o", os.path.abspath(args.out), os.path.abspath(path)], check=True,
                       cwd=args.tree)


if __name__ == "__main__":
    main()
