"""The processor time the kernel counts for a process or one of its threads."""

import os


def processor_seconds(stat_path):
    """The user and system time of the task whose stat file is `stat_path`: /proc/<pid>/stat
    counts a process and all its threads, /proc/<pid>/task/<tid>/stat one thread."""
    with open(stat_path) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime
