// /export:D /out:F: the services level D sets on this computer's edition (D
// 1 or 2), or the start types the records hold (D 0, the way back), as a
// security template that Group Policy and secedit import ("System Services").
// Changes nothing on the computer: no record, no snapshot, no "Status", no
// service.
//
// The template: UTF-16LE with a byte-order mark, CRLF line ends; a comment
// line naming the program, its version, the level, the edition, the computer
// and the date; [Unicode] Unicode=yes; [Version] signature="$CHICAGO$",
// Revision=1; [Service General Setting] with one line per service,
// "Name",Mode,"SDDL" (Mode 2 automatic, 3 manual, 4 disabled), the SDDL being
// the service's own DACL as this computer has it. A processor of the format
// stops the whole section at the first invalid line, so a service whose
// descriptor cannot be read, or whose DACL has no entries (applied through a
// domain it would lock everyone out of that service), is left out and named
// in the report, never written with a made-up descriptor.
#pragma once

#include "cmdline.h"
#include "with.h"

// The report (runlog.h) has a line for every service of the level, or every
// record, in the template's order:
//   DHCP mode=3 exported
//   Nla absent
//   W32Time mode=4 left-out: its DACL has no entries
//   not-records left-out: messenger, wuauserv
//   backup=unreadable
// mode= is the start mode the template sets (for level 0 the recorded start
// type), also on a line left out, with " error=N" after the reason when
// Windows gave one. For level 0 the values under Backup that are no records
// (notes.h) are named on one line, and a backup whose walk ended early says
// so; both leave the template incomplete (exit code 1).
//
// Writes the template of pCommandLine->nLevel to pCommandLine->wszOut (a full
// path; replaced whole or left as it was: a new file in its folder is moved
// over it), reading the services through hManager (opened to read) and for
// level 0 the records under hBackup (of a trusted store); both stay open for
// the caller to close. The exit code: 0 written with every line; 1 written,
// but a service left out for its descriptor, or for level 0 a value that is
// no record or a walk of the backup that ended early; 4 the file cannot be
// written, F as it was and no new file left. The caller refuses an untrusted
// store (5) and ends without a backup or a service manager (2) before.
// With pWith (not NULL) a level's template is the level joined to it, in
// the order a run applies them (ForEachAppliedService), kept services left
// out; each line carries this computer's DACL (or "" with /noacl), never the
// descriptor F gave. For level 0, pWith is the stored "With", whose names
// are records' names too (ForEachRecord).
int ExportTemplate(const CommandLine *pCommandLine, SC_HANDLE hManager, HKEY hBackup, const WithPolicy *pWith);
