// Every text velmora.exe carries, written out as the user must read it, in
// German and English: the strings and the dialogs' texts of velmora.rc, read
// from the resources the host build links (the same velmora.rc compiled by
// windres, as velmora.exe carries it). A typo in velmora.rc fails here even
// for a text Wine never shows (the owner and permissions reasons: Wine keeps
// no registry ACLs), and a text added to velmora.rc without being written out
// here fails too.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "fake.h"
#include "platform.h"
#include "resource.h"

namespace {

const WORD kDialogType = 5;
const WORD kStringType = 6;
const LANGID kGerman = 0x0407;
const LANGID kEnglish = 0x0409;
const DWORD kStyleSetFont = 0x40;  // DS_SETFONT: the template names its font
const DWORD kGroupBox = 7;  // BS_GROUPBOX, in a button's low four style bits
const WORD kButtonClass = 0x80;  // the ordinal of the class "Button"

struct StringText {
  UINT uID;
  LANGID wLanguage;
  const char *szText;  // UTF-8
};

const StringText kStrings[] = {
    {IDS_CAPTION, kGerman,
     "Velmora"},
    {IDS_INFO, kGerman,
     "Welche Dienste auf welche Startart gesetzt werden, folgt einem veröffentlichten Skript zur "
     "Konfiguration der Windows-Dienste, das von anderen Autoren stammt.\n\nVelmora, © 2026 die "
     "Velmora-Entwickler. Velmora ist freie Software unter der GNU General Public License, Version 2 "
     "oder (nach Ihrer Wahl) jeder späteren Version: "
     "https://www.gnu.org/licenses/old-licenses/gpl-2.0.html"},
    {IDS_SECURITY, kGerman,
     "'Surfen' Sie mit Internet Explorer und Outlook (Express)?\n\nDiese Programme bieten erweiterte "
     "Funktionalität wie z.B. ActiveX und ActiveScripting, die immer wieder für Angriffe genutzt "
     "wurden.\n\nZum Beispiel auf https://www.mozilla.org/de/firefox/ und "
     "https://www.thunderbird.net/de/ gibt es kostenlose, deutsche Alternativen, die diese "
     "zusätzlichen Funktionen erst gar nicht bieten und somit weniger Angriffsfläche."},
    {IDS_NO_ADMIN, kGerman,
     "Keine Administrator-Rechte\n\nDieses Programm benötigt Administrator-Rechte, um zu "
     "funktionieren.\n\nFühren Sie dieses Programm mit Administrator-Rechten aus."},
    {IDS_RUN_INCOMPLETE, kGerman,
     "Nicht alle Änderungen konnten vorgenommen werden."},
    {IDS_RUN_FAILED_SERVICES, kGerman,
     "Folgende Dienste wurden nicht geändert:"},
    {IDS_RUN_RESTART_REST, kGerman,
     "Damit die übrigen Änderungen wirksam werden, müssen Sie Ihren Computer neu starten.\n\nJetzt "
     "neu starten?"},
    {IDS_RUN_NOTES, kGerman,
     "Alle Änderungen wurden vorgenommen. Dabei ist Folgendes aufgefallen:"},
    {IDS_NOTE_VALUES_NOT_RESTORED, kGerman,
     "Folgende Werte in der Sicherung sind keine Aufzeichnungen von Velmora und wurden nicht "
     "angewendet; die Sicherung bleibt erhalten:"},
    {IDS_NOTE_KEYS_NOT_COPIED, kGerman,
     "Folgende Schlüssel und Werte wurden nicht gesichert:"},
    {IDS_NOTE_KEYS_NOT_DELETED, kGerman,
     "Folgende Schlüssel der Sicherung konnten nicht gelöscht werden:"},
    {IDS_NOTE_LINKS_REMOVED, kGerman,
     "Folgende Verknüpfungen in der Sicherung wurden entfernt (ihr Ziel blieb unberührt):"},
    {IDS_NOTE_LINKS_LEFT, kGerman,
     "Folgende Verknüpfungen in der Sicherung konnten nicht entfernt werden. Löschen Sie sie nicht "
     "mit dem Registrierungs-Editor, er würde das Ziel der Verknüpfung löschen:"},
    {IDS_STATUS_NOT_RECORDED, kGerman,
     "Die gewählte Stufe konnte nicht gespeichert werden. Beim nächsten Start ist noch die vorige "
     "Stufe ausgewählt."},
    {IDS_NAME_UNREADABLE, kGerman,
     "(Name nicht darstellbar)"},
    {IDS_NOTE_LINK_NOT_FOLLOWED, kGerman,
     " (Verknüpfung, nicht verfolgt)"},
    {IDS_NOTE_BUDGET_REACHED, kGerman,
     " (zu groß: höchstens 10.000 Schlüssel und 16 MiB Daten werden gesichert)"},
    {IDS_NOTE_DEPTH_REACHED, kGerman,
     " (zu tief: höchstens 500 Ebenen unter dem Schlüssel werden gesichert)"},
    {IDS_NOTE_NAME_TOO_LONG, kGerman, " (Name zu lang)"},
    {IDS_NOTE_UNREADABLE, kGerman, " (nicht lesbar)"},
    {IDS_NOTE_DENIED, kGerman, " (Zugriff verweigert)"},
    {IDS_NOTE_UNWRITABLE, kGerman, " (Sicherung nicht schreibbar)"},
    {IDS_NOTE_BAD_NAME, kGerman, " (Name enthält ein Nullzeichen)"},
    {IDS_NOTE_OLD_COPY_KEPT, kGerman, " (die Sicherung des letzten Laufs ließ sich nicht ganz löschen)"},
    {IDS_NOTE_CHANGING, kGerman, " (änderte sich während des Kopierens)"},
    {IDS_ALREADY_RUNNING, kGerman,
     "Velmora wird bereits ausgeführt.\n\nWarten Sie, bis die andere Ausführung beendet ist, und "
     "starten Sie Velmora dann erneut. Es wurde nichts geändert."},
    {IDS_USAGE, kGerman,
     "Velmora setzt die Startarten von Windows-Diensten, die ein Computer nicht braucht: viele auf manuell, einige auf deaktiviert, einige auf automatisch. Ohne Angaben zeigt es seine Dialoge; unbeaufsichtigt läuft es so:\n"
     "\n"
     "velmora.exe /level:D [/restart] [/keep:S] [/with:T] [/anyedition] [/noevent] [/log:F]\n"
     "    setzt die Stufe D; /restart startet Windows danach neu, wenn die Änderungen es brauchen.\n"
     "velmora.exe /check[:D] [/keep:S] [/with:T] [/anyedition] [/noevent] [/log:F]\n"
     "    prüft, ohne etwas zu ändern, ob die Dienste der Stufe D entsprechen (ohne D: der zuletzt gesetzten Stufe und ihren belassenen Diensten).\n"
     "velmora.exe /export:D /out:F [/keep:S] [/with:T] [/noacl] [/noevent] [/log:F]\n"
     "    schreibt, ohne etwas zu ändern, die Startarten der Stufe D in die Sicherheitsvorlage F; mit /noacl nur die Startarten, ohne die Berechtigungen der Dienste.\n"
     "velmora.exe /summary:F [/computers:L] [/since:YYYY-MM-DD] [/csv:H] [/log:G]\n"
     "    liest, ohne etwas zu ändern, das gemeinsame Protokoll F und nennt für jeden Computer sein letztes Ergebnis; /computers nennt jeden Computer der Liste L ohne Bericht (missing), /since lässt ältere Berichte weg, /csv schreibt dasselbe als Tabelle H im Listentrennzeichen des Computers.\n"
     "velmora.exe /?\n"
     "    zeigt diese Hilfe.\n"
     "\n"
     "D ist 0 (Unsicher: setzt die vor dem ersten Lauf aufgezeichneten Startarten zurück), 1 (Computer in einem Netzwerk) oder 2 (Einzelner Computer). S sind Dienste der Tabelle, die der Lauf lässt, wie sie sind (nur mit D 1 oder 2; durch Kommas getrennt, ohne Leerzeichen). F, G und H sind Dateien, L eine Datei mit einem Computernamen je Zeile; /log hängt einen Bericht an die Datei an. T ist eine Sicherheitsvorlage, deren Dienste die der Stufe ergänzen oder ersetzen (nur mit D 1 oder 2). /anyedition setzt auf einem anderen Windows als 2000 Professional und XP die Dienste, die alle Editionen haben. /noevent meldet kein Ereignis an das Anwendungsprotokoll und trägt keine Ereignisquelle ein. Groß- und Kleinschreibung zählt nicht, - gilt wie /. Pfade mit Leerzeichen stehen in Anführungszeichen: /log:\"C:\\Dokumente und Einstellungen\\velmora.log\"\n"
     "\n"
     "Rückgabewerte:\n"
     "0     vollständig: nichts war zu schreiben, nichts weicht ab, oder /?\n"
     "3010  vollständig, Startarten geschrieben: ein Neustart ist nötig\n"
     "1641  vollständig, Startarten geschrieben: der Neustart wurde eingeleitet\n"
     "3     /check: ein Dienst weicht ab\n"
     "1     teilweise: der Bericht nennt, was nicht erledigt wurde (auch: das Protokoll verlor den Bericht; /summary: ein Computer steht nicht auf good)\n"
     "2     nichts konnte getan werden\n"
     "5     unsupported: nicht Windows 2000 Professional oder XP; refused: den Einstellungen in der Registrierung ist nicht zu trauen\n"
     "4     eine Datei von /log, /out, /summary, /computers, /csv oder /with ist nicht verwendbar\n"
     "170   Velmora wird bereits ausgeführt\n"
     "87    ungültige Befehlszeile oder Zeile der Vorlage: nichts wurde geändert"},
    {IDS_BAD_VERSION, kGerman,
     "Nicht unterstützte Windows-Version.\n\nDieses Programm unterstützt nur Windows 2000 "
     "Professional, Windows XP Home Edition und Windows XP Professional."},
    {IDS_MUTEX_FAILED, kGerman,
     "Velmora konnte nicht prüfen, ob es bereits ausgeführt wird, und hat nichts geändert. "
     "Windows-Fehler:"},
    {IDS_STORE_UNTRUSTED, kGerman,
     "Velmora hat nichts geändert: Seinen Einstellungen in der Registrierung ist nicht zu trauen."},
    {IDS_TRUST_LINK, kGerman,
     "Dieser Schlüssel ist eine Verknüpfung auf einen anderen Schlüssel."},
    {IDS_TRUST_PERMISSIONS, kGerman,
     "Diesen Schlüssel dürfen auch andere Konten als Administratoren und SYSTEM ändern."},
    {IDS_TRUST_OWNER, kGerman,
     "Dieser Schlüssel gehört weder den Administratoren noch SYSTEM noch Ihrem Konto."},
    {IDS_TRUST_UNREADABLE, kGerman,
     "Die Berechtigungen dieses Schlüssels können nicht gelesen werden."},
    {IDS_TRUST_DENIED, kGerman,
     "Dieser Schlüssel verweigert auch den Administratoren den Zugriff, den Velmora braucht."},
    {IDS_STORE_UNREADABLE, kGerman,
     "Dieser Schlüssel kann nicht geöffnet werden. Windows-Fehler:"},
    {IDS_STORE_REPAIR, kGerman,
     "Prüfen Sie den Schlüssel mit dem Registrierungs-Editor: Übernehmen Sie den Besitz für die "
     "Administratoren und geben Sie nur Administratoren und SYSTEM Vollzugriff. Eine Verknüpfung "
     "löschen Sie nicht mit dem Registrierungs-Editor, er würde ihr Ziel löschen."},

    {IDS_CAPTION, kEnglish,
     "Velmora"},
    {IDS_INFO, kEnglish,
     "Which services are set to which start type follows a published script for configuring the "
     "Windows services, written by other authors.\n\nVelmora, © 2026 the Velmora developers. Velmora "
     "is free software under the GNU General Public License, version 2 or (at your option) any later "
     "version: https://www.gnu.org/licenses/old-licenses/gpl-2.0.html"},
    {IDS_SECURITY, kEnglish,
     "Do you 'surf' with Internet Explorer and Outlook (Express)?\n\nThese programs offer extended "
     "features such as ActiveX and Active Scripting, which have been used for attacks again and "
     "again.\n\nAt https://www.mozilla.org/en-US/firefox/ and https://www.thunderbird.net/en-US/, "
     "for example, there are free alternatives that do not offer these extra features in the first "
     "place and so offer less surface for attack."},
    {IDS_NO_ADMIN, kEnglish,
     "No administrator rights\n\nThis program needs administrator rights to work.\n\nRun this "
     "program with administrator rights."},
    {IDS_RUN_INCOMPLETE, kEnglish,
     "Not all changes could be made."},
    {IDS_RUN_FAILED_SERVICES, kEnglish,
     "The following services were not changed:"},
    {IDS_RUN_RESTART_REST, kEnglish,
     "For the remaining changes to take effect, you must restart your computer.\n\nRestart now?"},
    {IDS_RUN_NOTES, kEnglish,
     "All changes were made. The following was noticed:"},
    {IDS_NOTE_VALUES_NOT_RESTORED, kEnglish,
     "The following values in the backup are not records of Velmora and were not applied; the backup "
     "is kept:"},
    {IDS_NOTE_KEYS_NOT_COPIED, kEnglish,
     "The following keys and values were not backed up:"},
    {IDS_NOTE_KEYS_NOT_DELETED, kEnglish,
     "The following keys of the backup could not be deleted:"},
    {IDS_NOTE_LINKS_REMOVED, kEnglish,
     "The following links in the backup were removed (their targets were left untouched):"},
    {IDS_NOTE_LINKS_LEFT, kEnglish,
     "The following links in the backup could not be removed. Do not delete them with Registry "
     "Editor, which would delete the target of the link:"},
    {IDS_STATUS_NOT_RECORDED, kEnglish,
     "The chosen level could not be saved. At the next start, the previous level is still selected."},
    {IDS_NAME_UNREADABLE, kEnglish,
     "(name cannot be shown)"},
    {IDS_NOTE_LINK_NOT_FOLLOWED, kEnglish,
     " (link, not followed)"},
    {IDS_NOTE_BUDGET_REACHED, kEnglish,
     " (too large: at most 10,000 keys and 16 MiB of data are backed up)"},
    {IDS_NOTE_DEPTH_REACHED, kEnglish,
     " (too deep: at most 500 levels below the key are backed up)"},
    {IDS_NOTE_NAME_TOO_LONG, kEnglish, " (name too long)"},
    {IDS_NOTE_UNREADABLE, kEnglish, " (unreadable)"},
    {IDS_NOTE_DENIED, kEnglish, " (access denied)"},
    {IDS_NOTE_UNWRITABLE, kEnglish, " (backup not writable)"},
    {IDS_NOTE_BAD_NAME, kEnglish, " (name holds a zero character)"},
    {IDS_NOTE_OLD_COPY_KEPT, kEnglish, " (the backup of the last run could not be deleted whole)"},
    {IDS_NOTE_CHANGING, kEnglish, " (changed while it was copied)"},
    {IDS_ALREADY_RUNNING, kEnglish,
     "Velmora is already running.\n\nWait until the other run has finished, then start Velmora "
     "again. Nothing was changed."},
    {IDS_USAGE, kEnglish,
     "Velmora sets the start types of Windows services a computer does not need: many to manual, some to disabled, some to automatic. Without arguments it shows its dialogs; unattended it runs like this:\n"
     "\n"
     "velmora.exe /level:D [/restart] [/keep:S] [/with:T] [/anyedition] [/noevent] [/log:F]\n"
     "    sets level D; /restart then restarts Windows when the changes need it.\n"
     "velmora.exe /check[:D] [/keep:S] [/with:T] [/anyedition] [/noevent] [/log:F]\n"
     "    checks, changing nothing, whether the services match level D (without D: the level set last and the services it kept).\n"
     "velmora.exe /export:D /out:F [/keep:S] [/with:T] [/noacl] [/noevent] [/log:F]\n"
     "    writes, changing nothing, the start types of level D to the security template F; with /noacl the start types alone, without the services' permissions.\n"
     "velmora.exe /summary:F [/computers:L] [/since:YYYY-MM-DD] [/csv:H] [/log:G]\n"
     "    reads, changing nothing, the shared log F and names each computer's last outcome; /computers names each computer of the list L without a report (missing), /since leaves older reports out, /csv writes the same as the sheet H in the computer's list separator.\n"
     "velmora.exe /?\n"
     "    shows this help.\n"
     "\n"
     "D is 0 (Insecure: puts back the start types recorded before the first run), 1 (Computer in a network) or 2 (Single computer). S is services of the table that the run leaves as they are (only with D 1 or 2; separated by commas, no blanks). F, G and H are files, L a file of computer names, one a line; /log appends a report to the file. T is a security template whose services add to or take the place of the level's (only with D 1 or 2). /anyedition sets, on a Windows other than 2000 Professional and XP, the services every edition shares. /noevent reports no event to the Application log and registers no event source. Case does not matter, and - counts as /. Paths with spaces go in quotation marks: /log:\"C:\\Documents and Settings\\velmora.log\"\n"
     "\n"
     "Exit codes:\n"
     "0     complete: nothing had to be written, nothing differs, or /?\n"
     "3010  complete, start types written: a restart is needed\n"
     "1641  complete, start types written: the restart was started\n"
     "3     /check: a service differs\n"
     "1     partial: the report names what was left undone (also: the log lost the report; /summary: a computer is not good)\n"
     "2     nothing could be done\n"
     "5     unsupported: not Windows 2000 Professional or XP; refused: the settings in the registry cannot be trusted\n"
     "4     a file of /log, /out, /summary, /computers, /csv or /with cannot be used\n"
     "170   another copy of Velmora is running\n"
     "87    invalid command line or template line: nothing was changed"},
    {IDS_BAD_VERSION, kEnglish,
     "Unsupported Windows version.\n\nThis program supports only Windows 2000 Professional, Windows "
     "XP Home Edition and Windows XP Professional."},
    {IDS_MUTEX_FAILED, kEnglish,
     "Velmora could not check whether it is already running, and changed nothing. Windows error:"},
    {IDS_STORE_UNTRUSTED, kEnglish,
     "Velmora changed nothing: its settings in the registry cannot be trusted."},
    {IDS_TRUST_LINK, kEnglish,
     "This key is a link to another key."},
    {IDS_TRUST_PERMISSIONS, kEnglish,
     "Accounts other than the Administrators and SYSTEM may change this key too."},
    {IDS_TRUST_OWNER, kEnglish,
     "This key belongs neither to the Administrators nor to SYSTEM nor to your account."},
    {IDS_TRUST_UNREADABLE, kEnglish,
     "The permissions of this key cannot be read."},
    {IDS_TRUST_DENIED, kEnglish,
     "This key refuses even the Administrators the access Velmora needs."},
    {IDS_STORE_UNREADABLE, kEnglish,
     "This key cannot be opened. Windows error:"},
    {IDS_STORE_REPAIR, kEnglish,
     "Check the key with Registry Editor: take ownership for the Administrators and give only the "
     "Administrators and SYSTEM full control. Do not delete a link with Registry Editor, which would "
     "delete its target."},
};

struct ControlText {
  int nId;  // -1 for the statics and the group box
  std::string strText;  // UTF-8
};

struct DialogText {
  int nDialog;
  LANGID wLanguage;
  const char *szCaption;
  std::vector<ControlText> controls;  // in template order
};

const DialogText kDialogs[] = {
    {IDD_LEVEL, kGerman, " ",
     {
        {-1, "Dienste abschalten"},
        {IDC_SINGLE, "&Einzelner Computer - möglichst viele überflüssige Dienste abschalten"},
        {IDC_NETWORK, "Computer in einem &Netzwerk - alle Dienste außer die für ein lokales Netz abschalten"},
        {IDC_INSECURE, "&Unsicher - Alle Dienste unverändert lassen"},
        {IDOK, "OK"},
        {IDCANCEL, "Abbrechen"},
        {IDC_INFO, "&Info..."},
        {IDC_SECURITY, "&Sicherheit..."},
        {-1, "Die Standardeinstellungen von Microsoft Windows sind leider sicherheitstechnisch nicht optimal."},
        {-1, "Unter anderem sind sehr viele Dienste nach der Installation angeschaltet, die es Angreifern "
         "ermöglichen können, Ihren Computer zu stören oder an Ihre gespeicherten Daten zu kommen. Viele "
         "dieser Dienste benötigen Sie gar nicht."},
        {-1, "Dieses Programm ermöglicht es Ihnen, die nicht benötigten Dienste abzuschalten, um so "
         "möglichst wenig Angriffsfläche zu bieten."},
        {-1, "Dadurch wird eine \"Personal Firewall\" sehr oft überflüssig."},
     }},
    {IDD_REBOOT, kGerman, "",
     {
        {IDOK, "Jetzt neu starten"},
        {IDCANCEL, "Später neu starten"},
        {-1, "Änderungen erfolgreich.\n\nDamit die Änderungen wirksam werden, müssen Sie Ihren Computer neu "
         "starten."},
     }},
    {IDD_LEVEL, kEnglish, " ",
     {
        {-1, "Switch off services"},
        {IDC_SINGLE, "&Single computer - switch off as many needless services as possible"},
        {IDC_NETWORK, "Computer in a &network - switch off every service but those a local network needs"},
        {IDC_INSECURE, "&Insecure - leave every service as it is"},
        {IDOK, "OK"},
        {IDCANCEL, "Cancel"},
        {IDC_INFO, "&About..."},
        {IDC_SECURITY, "Securi&ty..."},
        {-1, "Unfortunately, the default settings of Microsoft Windows are far from ideal for security."},
        {-1, "Among other things, a great many services are switched on after installation that can let "
         "attackers disrupt your computer or get at the data stored on it. You do not need many of these "
         "services at all."},
        {-1, "This program lets you switch off the services you do not need, so that your computer offers as "
         "little surface for attack as possible."},
        {-1, "This often makes a \"personal firewall\" unnecessary."},
     }},
    {IDD_REBOOT, kEnglish, "",
     {
        {IDOK, "Restart now"},
        {IDCANCEL, "Restart later"},
        {-1, "Changes made successfully.\n\nFor the changes to take effect, you must restart your computer."},
     }},
};

// Where a template puts its items, in dialog units.
struct ItemBox {
  int nId;
  bool bGroupBox;
  int x, y, cx, cy;
};

struct DialogLayout {
  int cx, cy;
  std::vector<ItemBox> items;  // in template order
};

std::string Utf8(const std::u16string &str)
{
  std::string strOut;

  for (char16_t wch : str) {
    if (wch < 0x80) {
      strOut += (char)wch;
    } else if (wch < 0x800) {
      strOut += (char)(0xC0 | (wch >> 6));
      strOut += (char)(0x80 | (wch & 0x3F));
    } else {
      strOut += (char)(0xE0 | (wch >> 12));
      strOut += (char)(0x80 | ((wch >> 6) & 0x3F));
      strOut += (char)(0x80 | (wch & 0x3F));
    }
  }
  return strOut;
}

// The bytes of one resource as the program finds them.
std::vector<BYTE> ResourceData(WORD wType, WORD wName, LANGID wLanguage)
{
  HRSRC hResource = FindResourceExA(NULL, MAKEINTRESOURCEA(wType), MAKEINTRESOURCEA(wName), wLanguage);
  const BYTE *pb;

  if (hResource == NULL)
    return std::vector<BYTE>();
  pb = (const BYTE *)LockResource(LoadResource(NULL, hResource));
  return std::vector<BYTE>(pb, pb + SizeofResource(NULL, hResource));
}

// Reads the little-endian words of a resource: strings, ordinals, numbers.
struct Reader {
  const std::vector<BYTE> &data;
  size_t ib;

  bool Left(size_t cb) const { return ib + cb <= data.size(); }
  WORD Word()
  {
    WORD w = Left(2) ? (WORD)(data[ib] | (data[ib + 1] << 8)) : 0;
    ib += 2;
    return w;
  }
  DWORD Dword()
  {
    DWORD dwLow = Word();
    return dwLow | ((DWORD)Word() << 16);
  }
  std::u16string Counted()  // a string of the string table: its length, then its characters
  {
    std::u16string str;
    for (WORD cch = Word(); cch > 0 && Left(2); cch--)
      str += (char16_t)Word();
    return str;
  }
  std::u16string Terminated()
  {
    std::u16string str;
    for (WORD wch = Word(); wch != 0 && Left(0); wch = Word())
      str += (char16_t)wch;
    return str;
  }
  // A name or ordinal: 0xFFFF and a number ("#" and the number's unit), or a
  // terminated string ("" for none).
  std::u16string NameOrOrdinal()
  {
    if (Left(2) && data[ib] == 0xFF && data[ib + 1] == 0xFF) {
      ib += 2;
      return std::u16string(u"#") + (char16_t)Word();
    }
    return Terminated();
  }
  void AlignDword() { ib = (ib + 3) & ~(size_t)3; }
};

// A class given by its ordinal or by its name, which windres keeps as written.
bool IsButtonClass(const std::u16string &strClass)
{
  std::string strName = Utf8(strClass);
  for (char &ch : strName)
    ch = (char)tolower((unsigned char)ch);
  return strClass == std::u16string(u"#") + (char16_t)kButtonClass || strName == "button";
}

// A DIALOGEX template: its head, menu, class, caption and font, then each
// item aligned to four bytes (help id, styles, position, id, class, text and
// the count of its creation data). The places and sizes go to *pLayout.
DialogText ReadDialog(int nDialog, LANGID wLanguage, const std::vector<BYTE> &data, std::string *pCaption,
                      DialogLayout *pLayout)
{
  Reader reader = {data, 0};
  DialogText dialog = {nDialog, wLanguage, "", {}};
  WORD cItems;
  DWORD dwStyle;

  EXPECT_EQ(1, reader.Word()) << "dialog " << nDialog << " is no DIALOGEX";
  EXPECT_EQ(0xFFFF, reader.Word());
  reader.Dword();  // help id
  reader.Dword();  // extended style
  dwStyle = reader.Dword();
  cItems = reader.Word();
  reader.ib += 4;  // position
  pLayout->cx = (short)reader.Word();
  pLayout->cy = (short)reader.Word();
  pLayout->items.clear();
  reader.NameOrOrdinal();  // menu
  reader.NameOrOrdinal();  // class
  *pCaption = Utf8(reader.Terminated());
  if (dwStyle & kStyleSetFont) {
    reader.ib += 6;  // size, weight, italic and character set
    reader.Terminated();
  }
  for (WORD i = 0; i < cItems && reader.Left(24); i++) {
    reader.AlignDword();
    reader.ib += 8;  // help id and extended style
    DWORD dwItemStyle = reader.Dword();
    ItemBox box = {0, false, 0, 0, 0, 0};
    box.x = (short)reader.Word();
    box.y = (short)reader.Word();
    box.cx = (short)reader.Word();
    box.cy = (short)reader.Word();
    box.nId = (int)reader.Dword();
    box.bGroupBox = IsButtonClass(reader.NameOrOrdinal()) && (dwItemStyle & 0xF) == kGroupBox;
    dialog.controls.push_back({box.nId, Utf8(reader.NameOrOrdinal())});
    pLayout->items.push_back(box);
    reader.ib += reader.Word();
  }
  return dialog;
}

const StringText *ExpectedString(UINT uID, LANGID wLanguage)
{
  for (const StringText &expected : kStrings)
    if (expected.uID == uID && expected.wLanguage == wLanguage)
      return &expected;
  return NULL;
}

const DialogText *ExpectedDialog(int nDialog, LANGID wLanguage)
{
  for (const DialogText &expected : kDialogs)
    if (expected.nDialog == nDialog && expected.wLanguage == wLanguage)
      return &expected;
  return NULL;
}

// One message of a message table: its ID, whether it is UTF-16 (flag 1), its text.
struct TableMessage {
  DWORD dwId;
  bool bUnicode;
  std::string strText;
};

// The entries of the IDs dwLow to dwHigh from byte ib of a message table:
// each its length, its flags and its text up to its zero.
void ReadMessages(const std::vector<BYTE> &table, size_t ib, DWORD dwLow, DWORD dwHigh, std::vector<TableMessage> *pMessages)
{
  Reader entry = {table, ib};

  for (DWORD dwId = dwLow; dwId <= dwHigh && entry.Left(4); dwId++) {
    size_t ibNext = entry.ib + entry.Word();
    TableMessage message = {dwId, entry.Word() == 1, ""};
    std::u16string strText;
    while (entry.ib < ibNext && entry.Left(2) && (table[entry.ib] | table[entry.ib + 1]) != 0)
      strText += (char16_t)entry.Word();
    message.strText = Utf8(strText);
    pMessages->push_back(message);
    entry.ib = ibNext;
  }
}

// The message table of a language, as Event Viewer finds it: type 11, name IDR_MESSAGES.
std::vector<TableMessage> MessageTable(LANGID wLanguage)
{
  const WORD kMessageTableType = 11;
  std::vector<BYTE> table = ResourceData(kMessageTableType, IDR_MESSAGES, wLanguage);
  Reader reader = {table, 0};
  std::vector<TableMessage> messages;

  for (DWORD cBlocks = reader.Dword(), iBlock = 0; iBlock < cBlocks && reader.Left(12); iBlock++) {
    DWORD dwLow = reader.Dword();
    DWORD dwHigh = reader.Dword();
    ReadMessages(table, reader.Dword(), dwLow, dwHigh, &messages);
  }
  return messages;
}

}  // namespace

TEST(ResourceTexts, EveryStringOfBothLanguagesIsWrittenOutHere)
{
  std::vector<const StringText *> seen;

  FakeReset();
  for (const FakeResourceId &id : FakeResourceIds()) {
    if (id.wType != kStringType)
      continue;
    std::vector<BYTE> block = ResourceData(id.wType, id.wName, id.wLanguage);
    Reader reader = {block, 0};
    for (UINT i = 0; i < 16; i++) {
      UINT uID = (id.wName - 1u) * 16u + i;
      std::string strText = Utf8(reader.Counted());
      const StringText *pExpected = ExpectedString(uID, id.wLanguage);
      if (strText.empty())
        continue;  // no string of this number
      SCOPED_TRACE(testing::Message() << "string " << uID << " of language 0x" << std::hex << id.wLanguage);
      ASSERT_NE(nullptr, pExpected) << "velmora.rc holds a string not written out here: " << strText;
      EXPECT_EQ(pExpected->szText, strText);
      seen.push_back(pExpected);
    }
  }
  for (const StringText &expected : kStrings) {
    bool bSeen = false;
    for (const StringText *pSeen : seen)
      bSeen = bSeen || pSeen == &expected;
    EXPECT_TRUE(bSeen) << "velmora.rc lacks string " << expected.uID << " of language 0x" << std::hex
                       << expected.wLanguage << ": " << expected.szText;
  }
}

// The message tables of the event source (messages.mc): one message an exit
// code, its ID that code, in UTF-16, in both languages, each saying its
// category first and ending with the block's two lines. Their whole texts,
// as FormatMessageW makes them, are written out in tests/e2e/standing_e2e.py.
TEST(ResourceTexts, EveryExitCodeHasItsMessageInBothLanguages)
{
  struct Message {
    DWORD dwId;
    const char *szCategory;
  };
  const Message kMessages[] = {{0, "good: "},     {1, "partial: "}, {2, "none: "},      {3, "differs: "},
                               {4, "other: "},    {5, "refused "},  {87, "usage: "},    {170, "busy: "},
                               {1641, "restart: "}, {3010, "restart: "}};
  const struct {
    LANGID wLanguage;
    std::string strEnd;
  } kLanguages[] = {{kGerman, "\r\n\r\nErste Zeile: %1\r\nLetzte Zeile: %2\r\n"},
                    {kEnglish, "\r\n\r\nFirst line: %1\r\nLast line: %2\r\n"}};

  FakeReset();
  for (const auto &language : kLanguages) {
    SCOPED_TRACE(testing::Message() << "language 0x" << std::hex << language.wLanguage);
    std::vector<TableMessage> messages = MessageTable(language.wLanguage);
    ASSERT_EQ(sizeof(kMessages) / sizeof(kMessages[0]), messages.size());
    for (size_t i = 0; i < messages.size(); i++) {
      const std::string &strText = messages[i].strText;
      EXPECT_EQ(kMessages[i].dwId, messages[i].dwId);
      EXPECT_TRUE(messages[i].bUnicode) << messages[i].dwId;
      EXPECT_EQ(0u, strText.find(kMessages[i].szCategory)) << strText;
      EXPECT_TRUE(strText.size() > language.strEnd.size() &&
                  strText.compare(strText.size() - language.strEnd.size(), std::string::npos, language.strEnd) == 0)
          << strText;
    }
  }
}

TEST(ResourceTexts, EveryDialogTextOfBothLanguagesIsWrittenOutHere)
{
  std::vector<const DialogText *> seen;

  FakeReset();
  for (const FakeResourceId &id : FakeResourceIds()) {
    if (id.wType != kDialogType)
      continue;
    SCOPED_TRACE(testing::Message() << "dialog " << id.wName << " of language 0x" << std::hex << id.wLanguage);
    const DialogText *pExpected = ExpectedDialog(id.wName, id.wLanguage);
    ASSERT_NE(nullptr, pExpected) << "velmora.rc holds a dialog not written out here";
    std::string strCaption;
    DialogLayout layout;
    DialogText found =
        ReadDialog(id.wName, id.wLanguage, ResourceData(id.wType, id.wName, id.wLanguage), &strCaption, &layout);
    EXPECT_EQ(pExpected->szCaption, strCaption);
    ASSERT_EQ(pExpected->controls.size(), found.controls.size());
    for (size_t i = 0; i < found.controls.size(); i++) {
      EXPECT_EQ(pExpected->controls[i].nId, found.controls[i].nId) << "control " << i;
      EXPECT_EQ(pExpected->controls[i].strText, found.controls[i].strText) << "control " << i;
    }
    seen.push_back(pExpected);
  }
  EXPECT_EQ(sizeof(kDialogs) / sizeof(kDialogs[0]), seen.size()) << "a dialog written out here is not in velmora.rc";
}

namespace {

bool Inside(const ItemBox &inner, const ItemBox &outer)
{
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.cx <= outer.x + outer.cx &&
         inner.y + inner.cy <= outer.y + outer.cy;
}

bool Overlap(const ItemBox &a, const ItemBox &b)
{
  return a.x < b.x + b.cx && b.x < a.x + a.cx && a.y < b.y + b.cy && b.y < a.y + a.cy;
}

// One pair of a dialog's items: two controls side by side never share a
// pixel, and a control that meets a group box lies wholly inside it.
void ExpectApart(const ItemBox &a, const ItemBox &b, size_t i, size_t j)
{
  if (a.bGroupBox == b.bGroupBox) {
    EXPECT_FALSE(Overlap(a, b)) << "items " << i << " and " << j << " overlap";
    return;
  }
  const ItemBox &group = a.bGroupBox ? a : b;
  const ItemBox &inner = a.bGroupBox ? b : a;
  EXPECT_TRUE(!Overlap(inner, group) || Inside(inner, group))
      << "items " << i << " and " << j << ": a control sticks out of its group box";
}

}  // namespace

// A control widened for its text stays within its dialog and its group box
// and covers no other.
TEST(ResourceLayout, EveryControlLiesWithinItsDialogAndCoversNoOther)
{
  FakeReset();
  int cDialogs = 0;
  for (const FakeResourceId &id : FakeResourceIds()) {
    if (id.wType != kDialogType)
      continue;
    SCOPED_TRACE(testing::Message() << "dialog " << id.wName << " of language 0x" << std::hex << id.wLanguage);
    std::string strCaption;
    DialogLayout layout;
    ReadDialog(id.wName, id.wLanguage, ResourceData(id.wType, id.wName, id.wLanguage), &strCaption, &layout);
    const ItemBox dialog = {0, false, 0, 0, layout.cx, layout.cy};
    ASSERT_FALSE(layout.items.empty());
    for (size_t i = 0; i < layout.items.size(); i++) {
      EXPECT_TRUE(Inside(layout.items[i], dialog)) << "item " << i << " lies outside the dialog";
      for (size_t j = i + 1; j < layout.items.size(); j++)
        ExpectApart(layout.items[i], layout.items[j], i, j);
    }
    cDialogs++;
  }
  EXPECT_EQ(4, cDialogs) << "the level and the restart dialog in two languages";
}
