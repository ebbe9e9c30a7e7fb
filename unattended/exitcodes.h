// The exit codes of velmora.exe with a command line (Windows error numbers
// where installers know one), each with the function that decides it. The
// dialogs' run always ends with 0.
//
// When more than one could apply, the first of this order is the answer:
// 87, then the template of /with (4, or 87 for a line of it), 170, 4, 5, 2,
// 1, 3, 3010, 1641, 0: the template is read after the command line and
// before the run mutex. A run that ends early answers the
// code of the step it ended at, and nothing later is read or changed. Two
// exceptions: /export answers 4 for its /out file (EXIT_OUT_FAILED) only
// after 5 and 2, since the template is written after the records and the
// services were read; and a report the log lost turns 0 and 3010 into 1
// (FinishRunBlock, at the end of every run), the standard output saying why.
#pragma once

// StartFromCommandLine: the command line is rejected (ERROR_INVALID_PARAMETER);
// nothing was read or changed but the log, which got the block saying why.
#define EXIT_BAD_COMMAND_LINE 87
// RunUnattended: another copy runs, or that cannot be told; nothing read or
// changed but the log, which got the block.
#define EXIT_ALREADY_RUNNING 170
// RefuseFiles: the path of /log is no file's (a device, a folder, too long);
// nothing read or changed. A log that cannot be opened ends no run.
#define EXIT_LOG_FAILED 4
// ReadWithFile (RunUnattended): the template of /with cannot be opened or
// read, is no INF, has no [Service General Setting] or is not trusted;
// nothing read or changed. A line of it that cannot be taken ends the run
// with EXIT_BAD_COMMAND_LINE, as a bad command line does.
#define EXIT_WITH_FAILED 4
// ExportTemplate, and RefuseFiles for the path of /out (no file's, or a
// read-only one): the template cannot be written; the file F is as it was.
#define EXIT_OUT_FAILED 4
// RefuseEdition: /level:1|2 without /anyedition on a Windows other than 2000
// Professional and XP (a server, a domain controller, 5.2, 6.0 and later);
// nothing read from the store or changed. The code of an untrusted store,
// told from it by the outcome word "unsupported".
#define EXIT_UNSUPPORTED 5
// ReportRefused: the store is not Velmora's alone; nothing changed.
#define EXIT_UNTRUSTED 5
// The mode's run (RunLevelUnattended, CheckRecords, CheckHardenedLevel,
// ExportUnattended): nothing could be done.
#define EXIT_NONE 2
// The mode's run, and FinishRunBlock for a lost report: something left
// undone; the report names it.
#define EXIT_PARTIAL 1
// CheckedOutcome: a check found a service that differs.
#define EXIT_DIFFERS 3
// RunLevelUnattended: complete, start types written, the restart not started.
#define EXIT_RESTART_NEEDED 3010
// PrepareRestart: complete, start types written, the restart started.
#define EXIT_RESTART_STARTED 1641
// Complete, and no start type had to be written (or a check matched, or the
// template holds every line).
#define EXIT_COMPLETE 0
