// The dispatch wrappers of the archive writers and the committed output.
#include <cstdlib>
#include <cstring>

#include "tessel/archive.h"
#include "tessel/string.h"

// Forwards each writer call through the ops table of the format behind it, and frees the output
// that a commit fills. Name and data lookups are range-checked here; put and delete pass the index
// on as given, so the format has to judge it.
void archive_output_free(struct archive_output *out)
{
	for (int32_t i = 0; i < out->nr_files; i++)
		free(out->files[i].data);
	free(out->files);
	// Clearing both fields makes a second call harmless: the loop runs zero times and free gets
	// null.
	out->files = nullptr;
	out->nr_files = 0;
}

int archive_writer_count(struct archive_writer *w)
{
	return w->ops->count(w);
}

const struct string *archive_writer_name(struct archive_writer *w, int no)
{
	if (no < 0 || no >= w->ops->count(w))
		return nullptr;
	return w->ops->name(w, no);
}

int archive_writer_find(struct archive_writer *w, const char *name)
{
	size_t len = strlen(name);
	// Stops at the first match, so of duplicate names the lowest index wins.
	for (int i = 0, n = w->ops->count(w); i < n; i++) {
		const struct string *s = w->ops->name(w, i);
		if (s && static_cast<size_t>(s->size) == len && memcmp(s->text, name, len) == 0)
			return i;
	}
	return -1;
}

const uint8_t *archive_writer_data(struct archive_writer *w, int no, size_t *size)
{
	if (no < 0 || no >= w->ops->count(w))
		return nullptr;
	return w->ops->data(w, no, size);
}

void archive_writer_put(struct archive_writer *w, int no, const char *name, const uint8_t *data, size_t size)
{
	w->ops->put(w, no, name, data, size);
}

void archive_writer_delete(struct archive_writer *w, int no)
{
	w->ops->remove(w, no);
}

void archive_writer_commit(struct archive_writer *w, struct archive_output *out)
{
	w->ops->commit(w, out);
}

void archive_writer_free(struct archive_writer *w)
{
	if (w)
		w->ops->free(w);
}
