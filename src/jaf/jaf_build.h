// The JAF compiler: source files compiled into the declarations and code of an AIN model.
#pragma once

struct ain;

// Compiles the files, in order, as one program into the model: parse,
// name resolution and analysis, code generation. Every error is fatal.
// With no files the model is left as it is.
void jaf_build(struct ain *ain, const char **files, unsigned nr_files);
