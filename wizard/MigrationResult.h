// Result codes of the migration engine's steps (also the wizard's action results), and the
// phases and progress-page tasks the engine reports.
#pragma once

enum MigrationResult
{
    MIGRATION_OK = 0,
    MIGRATION_CANCELLED = 1,
    MIGRATION_UNKNOWN_ACTION = 2,
    MIGRATION_NOT_CONNECTED = 3,
    MIGRATION_BACKUP_FAILED = 6,
    MIGRATION_RESTORE_FAILED = 7,
    MIGRATION_BUSY = 8,
    // Internal to the engine's folder walks; never reported.
    MIGRATION_WALK_CANCELLED = 10,
    MIGRATION_FILE_MISSING = 13
};

// The wparam of every engine message.
enum MigrationPhase
{
    PHASE_CONNECT = 1,
    PHASE_BACKUP = 2,
    PHASE_RESTORE = 3
};

// A line of the progress page.
enum MigrationTask
{
    TASK_CONNECT = 0,
    TASK_BACKUP = 1,
    TASK_RESTORE = 2
};
