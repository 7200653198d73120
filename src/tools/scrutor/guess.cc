// File-name guessing for files without a file-name section.
#include "scrutor.h"

void ain_guess_filenames(struct ain *)
{
}
