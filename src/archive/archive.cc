// Error texts and the dispatch wrappers of the archive interface.
#include "tessel/archive.h"

// Routes each call on an archive or entry through the ops table of its format, and turns error
// codes into text. A missing optional operation gives false, null or no action, while free and
// free_data are called without a test, so a format must supply both. The texts are indexed by
// error code and must keep that order.
static const char *const errtab[ARCHIVE_MAX_ERROR] = {
	"Success",
	"Error opening ALD file",
	"Invalid ALD file",
};

const char *archive_strerror(int error)
{
	if (error < 0 || error >= ARCHIVE_MAX_ERROR)
		return "Invalid error number";
	return errtab[error];
}

bool archive_exists(struct archive *ar, int no)
{
	return ar->ops->exists && ar->ops->exists(ar, no);
}

bool archive_exists_by_name(struct archive *ar, const char *name)
{
	return ar->ops->exists_by_name && ar->ops->exists_by_name(ar, name);
}

struct archive_data *archive_get(struct archive *ar, int no)
{
	return ar->ops->get ? ar->ops->get(ar, no) : nullptr;
}

struct archive_data *archive_get_by_name(struct archive *ar, const char *name)
{
	return ar->ops->get_by_name ? ar->ops->get_by_name(ar, name) : nullptr;
}

bool archive_load_file(struct archive_data *data)
{
	// The entry finds its format through its archive, which must therefore still be open.
	const struct archive_ops *ops = data->archive->ops;
	return ops->load_file && ops->load_file(data);
}

void archive_for_each(struct archive *ar, archive_iter_fn iter, void *user)
{
	if (ar->ops->for_each)
		ar->ops->for_each(ar, iter, user);
}

void archive_free_data(struct archive_data *data)
{
	if (data)
		data->archive->ops->free_data(data);
}

void archive_free(struct archive *ar)
{
	if (ar)
		ar->ops->free(ar);
}
