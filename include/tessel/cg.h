// Decoded images: the RGBA model, format detection, the decoders and the PNG/WebP writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum cg_type {
	VNCG_UNKNOWN = 1,
	VNCG_QNT = 2,
	VNCG_AJP = 3,
	VNCG_PNG = 4,
	VNCG_PMS8 = 5,
	VNCG_PMS16 = 6,
	VNCG_WEBP = 7,
	VNCG_DCF = 8,
};

struct cg_metrics {
	int32_t x, y;        // placement offsets
	int32_t w, h;        // size in pixels
	int32_t bpp;         // bits per pixel of the source
	bool has_pixel;
	bool has_alpha;
	int32_t pixel_pitch; // bytes per row of the source planes
	int32_t alpha_pitch;
};

struct cg_palette {
	uint8_t red[256];
	uint8_t green[256];
	uint8_t blue[256];
};

// A decoded image. Every decoder reached through cg_load_data leaves
// metrics.w x metrics.h pixels of 4 bytes (red, green, blue, alpha), rows top
// to bottom without padding. The PMS decoder leaves its own formats (one
// palette index, or one RGB565 value, per pixel). The record owns pal and
// pixels.
struct cg {
	enum cg_type type;
	struct cg_metrics metrics;
	struct cg_palette *pal;
	void *pixels;
};

// The largest image accepted: width x height x 12 still fits in an int32.
constexpr int64_t CG_MAX_PIXELS = 178956970;

// True when w x h is a size the decoders accept; otherwise warns (naming the
// format) and returns false.
bool cg_check_size(const char *format, int64_t w, int64_t h);

enum cg_type cg_check_format(const uint8_t *data, size_t size);
// Decodes an image (the bytes of an archive entry). Null when the format is
// unknown or the decoder produced no pixels.
struct cg *cg_load_data(const uint8_t *data, size_t size);
// The bytes of RGBA pixels (w x h x 4) that cg_load_data makes of the
// image, told from its headers without decoding, as the decoder itself
// reads its size (an AJP's from its JPEG stream; a WebP overlay counts its
// base image too when an archive is registered for it). 0 when the decoder
// makes no pixels of it.
size_t cg_decoded_size(const uint8_t *data, size_t size);
void cg_free(struct cg *cg);

// Where images of other images come from: WebP overlays take their base
// image from the archive registered in the ALDFILE_CG slot. The image layer
// knows an archive only through this table, filled by whoever opened it.
enum {
	ALDFILE_BGM = 0,
	ALDFILE_CG = 1,
	ALDFILE_WAVE = 2,
	ALDFILE_MAX = 3,
};

struct cg_archive_source {
	void *archive;
	// Fetches entry `index`: sets *data and *size and returns a handle for
	// release, or null when there is no such entry.
	void *(*get)(void *archive, int index, const uint8_t **data, size_t *size);
	void (*release)(void *archive, void *handle);
};

// Registers (or with null, clears) the archive of a slot. Call before any
// decoding starts: decoders only read the registry, from any thread.
void cg_register_archive(int slot, const struct cg_archive_source *source);
const struct cg_archive_source *cg_registered_archive(int slot);

// The image of an archive entry, or null ("Failed to load CG %d" when the
// entry cannot be got).
struct cg *cg_load(const struct cg_archive_source *archive, int index);

// Writers. The image must hold RGBA pixels of its metrics' size. The
// encoders return a new xmalloc'd block (null after a warning on failure);
// write_* write it to the stream in one write.
uint8_t *cg_encode_png(const struct cg *cg, size_t *size_out);
// The same pixels as cg_encode_png, filtered by a cheaper estimate and
// compressed by libdeflate: what extraction writes.
uint8_t *cg_encode_png_fast(const struct cg *cg, size_t *size_out);
uint8_t *cg_encode_webp(const struct cg *cg, size_t *size_out);
// Effort 0 (fastest) to 6 picks one of libwebp's lossless presets; -1 the
// settings of cg_encode_webp.
uint8_t *cg_encode_webp_effort(const struct cg *cg, int effort, size_t *size_out);
bool write_png(const struct cg *cg, FILE *out);
bool write_webp(const struct cg *cg, FILE *out);
// A QNT image (version 1, 48-byte header) of the RGBA pixels, placed at
// metrics.x and metrics.y; the alpha stream is left out when every pixel is
// opaque. Decoding it gives back the pixels exactly.
uint8_t *cg_encode_qnt(const struct cg *cg, size_t *size_out);

// Image files given by the user: PNG (any colour type, reduced to 8 bits
// per channel; its oFFs position in pixels becomes metrics.x and y) or
// WebP, decoded into RGBA. Null when the bytes are neither, or after a
// warning when they do not decode.
bool cg_is_png(const uint8_t *data, size_t size);
struct cg *cg_read_image_file(const uint8_t *data, size_t size);

// QNT: lossless true colour with optional alpha, two predicted zlib planes.
struct qnt_header {
	int32_t hdr_size;
	int32_t x0, y0;
	int32_t width, height;
	int32_t bpp;
	int32_t rsv;
	int32_t pixel_size;
	int32_t alpha_size;
};

bool qnt_checkfmt(const uint8_t *data, size_t size);
// Fills the header; false when the data is too short to hold one. A depth
// other than 24 bits is fatal.
bool qnt_extract_header(const uint8_t *data, size_t size, struct qnt_header *hdr);
void qnt_init_metrics(const struct qnt_header *hdr, struct cg_metrics *m);
void qnt_extract(const uint8_t *data, size_t size, struct cg *cg);

// AJP: a scrambled JPEG with a separate alpha mask.
struct ajp_header {
	uint32_t width, height;
	uint32_t jpeg_off, jpeg_size;
	uint32_t mask_off, mask_size;
};

bool ajp_checkfmt(const uint8_t *data, size_t size);
// XORs the first 16 bytes (or all, when shorter) with the AJP key.
void ajp_decrypt(uint8_t *data, size_t size);
void ajp_extract(const uint8_t *data, size_t size, struct cg *cg);

// PMS: run-length images, 8-bit palette or 16-bit RGB565. Not selected by
// detection; AJP masks are 8-bit PMS images.
struct pms_header {
	int32_t version;
	int32_t header_size;
	int32_t bpp;
	int32_t bpps;
	int32_t sf;
	int32_t bf;
	int32_t x, y;
	int32_t width, height;
	int32_t dp, pp, cp;
};

bool pms_checkfmt(const uint8_t *data, size_t size);
bool pms8_checkfmt(const uint8_t *data, size_t size);
// VNCG_PMS8: one palette index per pixel (uint8_t); VNCG_PMS16: one RGB565
// value per pixel (uint16_t).
void pms_extract(const uint8_t *data, size_t size, struct cg *cg);
// The decoded 8-bit plane of an 8-bit PMS image (null after a warning when
// the image has no acceptable size). Sets *w and *h to its size.
uint8_t *pms_extract_mask(const uint8_t *data, size_t size, int32_t *w, int32_t *h);

// DCF: chunks around an embedded QNT.
bool dcf_checkfmt(const uint8_t *data, size_t size);
// The offset of the embedded QNT, or -1 when there is none.
int64_t dcf_get_qnt(const uint8_t *data, size_t size);
void dcf_extract(const uint8_t *data, size_t size, struct cg *cg);

// WebP, with the "OVER" trailer of overlays on a base image.
bool webp_checkfmt(const uint8_t *data, size_t size);
void webp_extract(const uint8_t *data, size_t size, struct cg *cg);

// The versions of the image libraries the decoders and writers use, for
// --version (TurboJPEG's is the one the suite was built against).
const char *cg_png_version(void);
const char *cg_webp_version(void);
const char *cg_turbojpeg_version(void);
