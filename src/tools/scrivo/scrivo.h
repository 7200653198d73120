// scrivo's own operation on a model: re-encoding its texts.
#pragma once

struct ain;

// Re-encodes every text of the model with encode_text (transcode.cc).
void ain_transcode(struct ain *ain);
