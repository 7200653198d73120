// The project builder: a whole AIN file built from a project file and the sources it names.
#pragma once

// Reads the project at `path`, opens its base AIN file (or starts a new
// model of `ain_version`), imports its text, compiles its sources and
// writes the AIN file the project names. Every failure is fatal.
void pje_build(const char *path, int ain_version);
