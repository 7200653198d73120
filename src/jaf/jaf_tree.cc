// The JAF syntax tree: constructors with their checks and conversions, the type mapping, and release.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "jaf.h"
#include "tessel/instructions.h"
#include "tessel/pages.h"
#include "tessel/pool.h"
#include "tessel/string.h"
#include "tessel/system.h"

// ---- Memory ----

namespace {

// Pieces are taken in steps of 8 bytes.
constexpr size_t JAF_PIECE = 8;
// The first block of an arena; the pool doubles the later ones.
constexpr size_t JAF_ARENA_FIRST_BLOCK = size_t(64) << 10;

// Rounds a request up to whole pieces: 13 becomes (13 + 7) & ~7 = 16, and 8 stays 8. A request for
// 0 bytes still takes one piece, so it gets an address of its own. The mask works because
// JAF_PIECE is a power of two.
size_t piece_size(size_t n)
{
	return n == 0 ? JAF_PIECE : (n + JAF_PIECE - 1) & ~(JAF_PIECE - 1);
}

} // namespace

// Plain type specifiers (a built-in type with its qualifiers, no name) are
// shared between the declarations made in one arena: a large program
// declares thousands of «int» locals and parameters.
constexpr int JAF_SHARED_TYPES = 8;
// The qualifier bits index the table directly, so it covers values 0 to 31; share_type copies a
// specifier with a larger value instead of sharing it.
constexpr int JAF_SHARED_QUALIFIERS = 32;

// Owns everything the constructors below allocate. Nodes are not freed one by one: they go with
// the whole arena, or from the end of the current block through jaf_arena_drop_since.
struct jaf_arena {
	struct text_pool *pool;
	// The end of the pool's current block when it was last looked at, and
	// its first piece.
	char *block_end;
	// Null until the first piece is taken. It is the lower bound for what jaf_arena_drop_since can
	// give back.
	const char *block_start;
	// The scanner's names (jaf_make_name), apart from the nodes: nodes
	// given back with jaf_arena_drop_since never take a name with them.
	struct text_pool *names;
	// Only the end is tracked for this pool, since names are not given back before the arena is
	// destroyed.
	char *names_end;
	// Indexed by type, then by qualifier bits; a null slot means that none has been made yet. The
	// entries point into `pool`, so giving back nodes has to clear the slots that fall in the
	// range.
	struct jaf_type_specifier *shared_types[JAF_SHARED_TYPES][JAF_SHARED_QUALIFIERS];
};

// A pool's block is filled piece by piece from its start, and its end is
// reached only when the next block begins: backed by huge pages, the
// block's unfilled tail would be resident up to a whole huge page ahead of
// the pieces in use. So the current block of the pools filled here is kept
// to ordinary pages: called after each piece, this advises the new block
// once the pool has moved on to one (`seen_end` is where the current block
// ended before; `first` is the piece just taken).
static void pool_check_block(struct text_pool *pool, char *&seen_end, const void *first,
	const char **seen_start = nullptr)
{
	// A changed end means that the piece just taken opened a new block, so that piece is also the
	// start of the block.
	char *end = pool->end;
	if (end == seen_end)
		return;
	seen_end = end;
	const char *start = static_cast<const char *>(first);
	if (seen_start)
		*seen_start = start;
	// Keeps the unsigned length from wrapping when there is nothing between the piece and the end.
	if (end > start)
		pages_advise_normal(const_cast<char *>(start), static_cast<size_t>(end - start));
}

// The zero fill matters: a null block_end makes the first piece count as a new block, and the
// shared type table starts out empty.
struct jaf_arena *jaf_arena_create(void)
{
	auto *arena = static_cast<struct jaf_arena *>(xcalloc(1, sizeof(struct jaf_arena)));
	arena->pool = pool_create(JAF_ARENA_FIRST_BLOCK);
	arena->names = pool_create(JAF_ARENA_FIRST_BLOCK);
	return arena;
}

// Accepts null. Every node, string and name of the arena becomes invalid at once; texts made with
// jaf_model_text or jaf_model_string live in the model's pool and stay.
void jaf_arena_destroy(struct jaf_arena *arena)
{
	if (!arena)
		return;
	pool_destroy(arena->pool);
	pool_destroy(arena->names);
	free(arena);
}

// Gives back `first` and every node and string taken after it by moving the pool's fill position
// back. `first` has to be the start of a piece. When the pool has since moved on to another block
// the result is false and nothing changes; the nodes then simply stay until the arena is
// destroyed.
bool jaf_arena_drop_since(struct jaf_arena *arena, const void *first)
{
	struct text_pool *pool = arena->pool;
	const char *at = static_cast<const char *>(first);
	// Only within the current block: `first` and everything after it.
	if (!arena->block_start || at < arena->block_start || at >= pool->next)
		return false;
	// A slot left pointing into the range would make share_type hand out a specifier whose bytes
	// later nodes overwrite. Null slots lie below `at` and are left alone.
	for (auto &row : arena->shared_types) {
		for (struct jaf_type_specifier *&t : row) {
			if (reinterpret_cast<const char *>(t) >= at && reinterpret_cast<const char *>(t) < pool->next)
				t = nullptr;
		}
	}
	// The bytes are not cleared here; jaf_alloc zeroes each piece when it is taken again.
	pool->next = const_cast<char *>(at);
	return true;
}

// Returns zeroed memory, and the constructors rely on that: fields they do not set are null
// pointers, zero counts and a zero array rank.
void *jaf_alloc(struct jaf_arena *arena, size_t size)
{
	size = piece_size(size);
	void *p = pool_alloc(arena->pool, size, JAF_PIECE);
	pool_check_block(arena->pool, arena->block_end, p, &arena->block_start);
	// Needed for reused memory too, since a piece may hold the remains of nodes given back by
	// jaf_arena_drop_since.
	memset(p, 0, size);
	return p;
}

// Copies into a new piece and leaves the old one in the arena, so pointers into the old array
// still read the old contents but no longer see changes. Bytes beyond the old size are zero. A
// null `p` gives an empty array.
void *jaf_grow_array(struct jaf_arena *arena, void *p, size_t old_bytes, size_t new_bytes)
{
	void *q = jaf_alloc(arena, new_bytes);
	if (p)
		memcpy(q, p, old_bytes < new_bytes ? old_bytes : new_bytes);
	return q;
}

// Takes the string from the same pool as the nodes, so jaf_arena_drop_since gives it back together
// with them, unlike a name from jaf_make_name.
struct string *jaf_make_string(struct jaf_arena *arena, const char *bytes, size_t len)
{
	struct string *s = make_pool_string(arena->pool, bytes, len);
	pool_check_block(arena->pool, arena->block_end, s, &arena->block_start);
	return s;
}

// Its pieces do not touch block_end or block_start, so making names does not affect what
// jaf_arena_drop_since can give back.
struct string *jaf_make_name(struct jaf_arena *arena, const char *bytes, size_t len)
{
	struct string *s = make_pool_string(arena->names, bytes, len);
	pool_check_block(arena->names, arena->names_end, s);
	return s;
}

// ---- Texts for the model ----

namespace {

// The model whose pool the compiler's texts last went to, and where that
// pool's current block ended then.
struct ain *model_text_ain;
// Kept beside the model's address because the same model, or a new one at the same address, may
// come with a different pool.
struct text_pool *model_text_pool;
char *model_text_end;

// Returns the model's pool, creating it on first use. It has to be called before the text is
// taken, so that model_text_end describes the pool as it was before.
struct text_pool *model_pool(struct ain *ain)
{
	if (!ain->_pool)
		ain->_pool = pool_create(JAF_ARENA_FIRST_BLOCK);
	// After a change of model or pool the remembered end belongs to another pool. Taking over the
	// present end keeps pool_check_block from treating a partly filled block as new.
	if (ain != model_text_ain || ain->_pool != model_text_pool) {
		model_text_ain = ain;
		model_text_pool = ain->_pool;
		model_text_end = ain->_pool->end;
	}
	return ain->_pool;
}

} // namespace

// The copy belongs to the model's pool, so it can outlive the arena of the syntax tree it came
// from.
char *jaf_model_text(struct ain *ain, const char *text, size_t len)
{
	struct text_pool *pool = model_pool(ain);
	char *t = pool_strndup(pool, text, len);
	pool_check_block(pool, model_text_end, t);
	return t;
}

struct string *jaf_model_string(struct ain *ain, const char *text, size_t len)
{
	struct text_pool *pool = model_pool(ain);
	struct string *s = make_pool_string(pool, text, len);
	pool_check_block(pool, model_text_end, s);
	return s;
}

// Room for `count` elements of an array that grows by doubling: the
// capacity is implied by the count (the next power of two).
static size_t doubling_room(int32_t count)
{
	// A count of 5 gives 8 and a count of 4 gives 4. A count of 0 would give 1, which is why
	// jaf_array_push handles the empty array itself.
	size_t room = 1;
	while (room < static_cast<size_t>(count))
		room *= 2;
	return room;
}

// An array of `count` elements, `count` growing by one: moved into a
// larger one whenever it is full.
template <class T> static T &jaf_array_push(struct jaf_arena *arena, T *&items, int32_t &count)
{
	// Checked before the room is computed, so the count and its doubled size stay well inside
	// their types.
	if (count >= INT32_MAX / 2)
		ERROR("Too many items in one list");
	// The room goes 0, 1, 2, 4, 8: pushing at count 4 finds room 4 full and moves to 8, while
	// count 3 still fits. No capacity is stored, so this holds only for arrays that have grown
	// from empty through this function.
	const size_t room = count == 0 ? 0 : doubling_room(count);
	if (static_cast<size_t>(count) == room)
		items = static_cast<T *>(jaf_grow_array(arena, items, room * sizeof(T), (room ? room * 2 : 1) * sizeof(T)));
	// The reference is good for storing the new element at once; the next push may move the array.
	return items[count++];
}

// ---- Conversions (shared by the constructors and the parser's checks) ----

bool jaf_integer_value(const char *text, size_t len, int32_t *out)
{
	// Automatic base: "0x" hexadecimal, a leading "0" octal, else decimal;
	// the whole text, nothing before the digits but an optional sign.
	if (len == 0 || !(text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9')))
		return false;
	// strtoll takes no length, so the text has to be readable past `len` up to a character that
	// ends the number, normally the terminator.
	char *end;
	errno = 0;
	long long v = strtoll(text, &end, 0);
	// The end test rejects trailing characters: "08" is read as octal and stops at the 8. The
	// range test rejects 2147483648 and also 0xFFFFFFFF, which is 4294967295 here and does not
	// wrap to -1. `out` is written only on success.
	if (errno || end != text + len || end == text || v < INT32_MIN || v > INT32_MAX)
		return false;
	*out = static_cast<int32_t>(v);
	return true;
}

bool jaf_float_value(const char *text, size_t len, float *out)
{
	// Decimal or hexadecimal floating constants only (no "inf", "nan" or
	// leading blanks), the whole text, no range error.
	size_t i = (len && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
	// Looks past one sign, so "-.5" goes on to strtof, while "inf" and "nan" stop here.
	if (i >= len || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
		return false;
	char *end;
	errno = 0;
	float f = strtof(text, &end);
	// A value such as 1e999 sets ERANGE and is refused. A lone "." passes the first test, but
	// strtof consumes nothing and the end test refuses it.
	if (errno == ERANGE || end != text + len || end == text)
		return false;
	*out = f;
	return true;
}

// Rewrites the string in place: drops the quotes, resolves escapes and joins adjacent pieces, so
// `"ab" "c\n"` becomes the four characters a, b, c and newline. When it returns false the text may
// already be partly rewritten, while the size is still the old one.
bool jaf_string_unescape(struct string *s)
{
	char *t = s->text;
	const int32_t n = s->size;
	// The opening quote is optional; a text without it is read from its first character.
	int32_t i = (n > 0 && t[0] == '"') ? 1 : 0;
	// The write position never passes the read position, which is what makes working in place
	// possible.
	int32_t o = 0;
	while (i < n) {
		char c = t[i];
		if (c == '\\') {
			// A backslash as the last character has nothing to escape.
			if (i + 1 >= n)
				return false;
			// Only these five escapes are known; any other, such as \t or \', makes the whole
			// string fail. An escaped quote is consumed here and so does not end a piece.
			switch (t[i + 1]) {
			case 'n': c = '\n'; break;
			case 'r': c = '\r'; break;
			case 'b': c = '\b'; break;
			case '"': c = '"'; break;
			case '\\': c = '\\'; break;
			default: return false;
			}
			t[o++] = c;
			i += 2;
		} else if (c == '"') {
			// End of a piece: skip the blanks and the next opening quote.
			const void *next = memchr(t + i + 1, '"', static_cast<size_t>(n - i - 1));
			// No further opening quote means that this was the closing quote of the last piece.
			if (!next)
				break;
			i = static_cast<int32_t>(static_cast<const char *>(next) - t) + 1;
		} else {
			t[o++] = c;
			i++;
		}
	}
	t[o] = '\0';
	s->size = o;
	return true;
}

// Returns the index into `syscalls`, which is also the system call's number, or -1. `name` comes
// without the "system." prefix, and case counts.
int jaf_syscall_no(const struct string *name)
{
	static const size_t prefix = strlen("system.");
	for (int i = 0; i < NR_SYSCALLS; i++) {
		const char *full = syscalls[i].name;
		// The length test keeps `full + prefix` inside entries that are shorter than the prefix.
		if (strlen(full) > prefix && !strcmp(full + prefix, name->text))
			return i;
	}
	return -1;
}

// A rank of 0 means that the declarator gives no sizes, which fits any type. Otherwise the counts
// must match: one size for a type of rank 2 does not fit.
bool jaf_declarator_fits(const struct jaf_type_specifier *type, const struct jaf_block_item *decl)
{
	return decl->var.array_rank == 0 || decl->var.array_rank == type->rank;
}

// ---- Expressions ----

size_t jaf_expression_size(enum jaf_expression_type type)
{
	using expr = struct jaf_expression;
	// A node is allocated only as far as its own variant reaches, counted from `i`, where the
	// variants begin. So a node must not be copied as a whole struct or turned into a kind with a
	// larger variant. The full size is the fallback for a type not listed below.
	size_t variant = sizeof(expr) - offsetof(expr, i);
	switch (type) {
	case JAF_EXP_VOID: variant = 0; break;
	case JAF_EXP_INT: variant = sizeof(expr::i); break;
	case JAF_EXP_FLOAT: variant = sizeof(expr::f); break;
	case JAF_EXP_STRING:
	case JAF_EXP_CHAR: variant = sizeof(expr::s); break;
	case JAF_EXP_IDENTIFIER: variant = sizeof(expr::ident); break;
	case JAF_EXP_UNARY: variant = sizeof(expr::expr); break;
	// The operands are direct fields of the node, so their room is counted in pointers: two here,
	// three for the ternary.
	case JAF_EXP_BINARY: variant = 2 * sizeof(struct jaf_expression *); break;
	case JAF_EXP_TERNARY: variant = 3 * sizeof(struct jaf_expression *); break;
	case JAF_EXP_FUNCALL:
	case JAF_EXP_SYSCALL: variant = sizeof(expr::call); break;
	case JAF_EXP_CAST: variant = sizeof(expr::cast); break;
	case JAF_EXP_MEMBER: variant = sizeof(expr::member); break;
	case JAF_EXP_SEQ: variant = sizeof(expr::seq); break;
	case JAF_EXP_SUBSCRIPT: variant = sizeof(expr::subscript); break;
	}
	size_t n = offsetof(expr, i) + variant;
	// Rounds up to the struct's alignment: with an alignment of 8, 20 bytes become 27 / 8 * 8 =
	// 24.
	return (n + alignof(expr) - 1) / alignof(expr) * alignof(expr);
}

// Every expression node is made here. Only constants and casts get their value type at
// construction; for the other kinds it stays at the zero fill.
static struct jaf_expression *new_expr(struct jaf_arena *arena, enum jaf_expression_type type)
{
	auto *e = static_cast<struct jaf_expression *>(jaf_alloc(arena, jaf_expression_size(type)));
	e->type = type;
	// -1 stands for no struct, which the zero fill could not express.
	e->valuetype.struc = -1;
	return e;
}

struct jaf_expression *jaf_integer(struct jaf_arena *arena, int32_t i)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_INT);
	e->valuetype.data = AIN_INT;
	e->i = i;
	return e;
}

struct jaf_expression *jaf_parse_integer(struct jaf_arena *arena, const struct string *text)
{
	int32_t v;
	// ERROR does not return, so `v` is set whenever the next line is reached.
	if (!jaf_integer_value(text->text, static_cast<size_t>(text->size), &v))
		ERROR("Invalid integer constant: %s", text->text);
	return jaf_integer(arena, v);
}

struct jaf_expression *jaf_float(struct jaf_arena *arena, float f)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_FLOAT);
	e->valuetype.data = AIN_FLOAT;
	e->f = f;
	return e;
}

struct jaf_expression *jaf_parse_float(struct jaf_arena *arena, const struct string *text)
{
	float f;
	if (!jaf_float_value(text->text, static_cast<size_t>(text->size), &f))
		ERROR("Invalid floating point constant");
	return jaf_float(arena, f);
}

// Changes the caller's string and returns the same object. It should run once per literal, since a
// second pass would resolve backslashes that the first one produced.
struct string *jaf_process_string(struct string *text)
{
	if (!jaf_string_unescape(text))
		ERROR("Unhandled escape sequence in string");
	return text;
}

// Keeps the pointer without unescaping; the text is expected to have gone through
// jaf_process_string if it needs it.
struct jaf_expression *jaf_string(struct jaf_arena *arena, struct string *text)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_STRING);
	e->valuetype.data = AIN_STRING;
	e->s = text;
	return e;
}

// Typed as an integer although the node keeps the text. The text is needed because
// jaf_expression_statement turns a lone constant of this kind into a message.
struct jaf_expression *jaf_char(struct jaf_arena *arena, struct string *text)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_CHAR);
	e->valuetype.data = AIN_INT;
	e->s = text;
	return e;
}

struct jaf_expression *jaf_identifier(struct jaf_arena *arena, struct string *name)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_IDENTIFIER);
	e->ident.name = name;
	// -1 means that no variable has been assigned yet.
	e->ident.var_no = -1;
	return e;
}

struct jaf_expression *jaf_unary_expr(struct jaf_arena *arena, enum jaf_operator op, struct jaf_expression *expr)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_UNARY);
	e->op = op;
	e->expr = expr;
	return e;
}

struct jaf_expression *jaf_binary_expr(struct jaf_arena *arena, enum jaf_operator op, struct jaf_expression *lhs,
	struct jaf_expression *rhs)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_BINARY);
	e->op = op;
	e->lhs = lhs;
	e->rhs = rhs;
	return e;
}

struct jaf_expression *jaf_ternary_expr(struct jaf_arena *arena, struct jaf_expression *test,
	struct jaf_expression *cons, struct jaf_expression *alt)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_TERNARY);
	e->condition = test;
	e->consequent = cons;
	e->alternative = alt;
	return e;
}

struct jaf_expression *jaf_seq_expr(struct jaf_arena *arena, struct jaf_expression *head, struct jaf_expression *tail)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_SEQ);
	e->seq.head = head;
	e->seq.tail = tail;
	return e;
}

static struct jaf_argument_list *new_args(struct jaf_arena *arena)
{
	return static_cast<struct jaf_argument_list *>(jaf_alloc(arena, sizeof(struct jaf_argument_list)));
}

struct jaf_expression *jaf_function_call(struct jaf_arena *arena, struct jaf_expression *fun,
	struct jaf_argument_list *args)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_FUNCALL);
	e->call.fun = fun;
	// A call without arguments gets an empty list, so code reading the node need not test for
	// null.
	e->call.args = args ? args : new_args(arena);
	e->call.func_no = -1;
	return e;
}

// The name is resolved while the node is built, so an unknown system call ends the run here. The
// node shares its variant with function calls: `fun` is null and func_no holds the system call's
// number.
struct jaf_expression *jaf_system_call(struct jaf_arena *arena, struct string *name, struct jaf_argument_list *args)
{
	int no = jaf_syscall_no(name);
	if (no < 0)
		ERROR("Invalid system call: system.%s", name->text);
	struct jaf_expression *e = new_expr(arena, JAF_EXP_SYSCALL);
	e->call.fun = nullptr;
	e->call.args = args ? args : new_args(arena);
	e->call.func_no = no;
	return e;
}

// Starts the list when `list` is null, so the caller has to go on with the returned pointer.
struct jaf_argument_list *jaf_args(struct jaf_arena *arena, struct jaf_argument_list *list, struct jaf_expression *arg)
{
	if (!list)
		list = new_args(arena);
	jaf_array_push(arena, list->items, list->nr_items) = arg;
	return list;
}

struct jaf_expression *jaf_cast_expression(struct jaf_arena *arena, enum jaf_type type, struct jaf_expression *expr)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_CAST);
	// Without qualifiers the target is always a plain type. An enum or an unresolved typedef ends
	// the run in this conversion.
	e->valuetype.data = jaf_to_ain_data_type(type, 0);
	e->cast.type = type;
	e->cast.expr = expr;
	return e;
}

struct jaf_expression *jaf_member_expr(struct jaf_arena *arena, struct jaf_expression *struc, struct string *name)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_MEMBER);
	e->member.struc = struc;
	e->member.name = name;
	e->member.member_no = -1;
	return e;
}

struct jaf_expression *jaf_subscript_expr(struct jaf_arena *arena, struct jaf_expression *expr,
	struct jaf_expression *index)
{
	struct jaf_expression *e = new_expr(arena, JAF_EXP_SUBSCRIPT);
	e->subscript.expr = expr;
	e->subscript.index = index;
	return e;
}

// ---- Types and declarators ----

struct jaf_type_specifier *jaf_type(struct jaf_arena *arena, enum jaf_type type)
{
	auto *t = static_cast<struct jaf_type_specifier *>(jaf_alloc(arena, sizeof(struct jaf_type_specifier)));
	t->type = type;
	t->struct_no = -1;
	return t;
}

// Holds only the name. Until the type is resolved, jaf_to_ain_data_type refuses it.
struct jaf_type_specifier *jaf_typedef(struct jaf_arena *arena, struct string *name)
{
	struct jaf_type_specifier *t = jaf_type(arena, JAF_TYPEDEF);
	t->name = name;
	return t;
}

// Changes the specifier it is given. It must not be used on one that share_type has handed out,
// because every declaration sharing it would change as well.
struct jaf_type_specifier *jaf_array_type(struct jaf_type_specifier *type, int rank)
{
	if (rank < 0)
		ERROR("Negative array rank");
	type->qualifiers |= JAF_QUAL_ARRAY;
	type->rank = static_cast<unsigned>(rank);
	return type;
}

enum ain_data_type jaf_to_ain_data_type(enum jaf_type type, unsigned qualifiers)
{
	const bool array = qualifiers & JAF_QUAL_ARRAY;
	const bool ref = qualifiers & JAF_QUAL_REF;
	// Rows: plain, array, ref, ref array.
	static const enum ain_data_type table[5][4] = {
		{ AIN_INT, AIN_ARRAY_INT, AIN_REF_INT, AIN_REF_ARRAY_INT },
		{ AIN_FLOAT, AIN_ARRAY_FLOAT, AIN_REF_FLOAT, AIN_REF_ARRAY_FLOAT },
		{ AIN_STRING, AIN_ARRAY_STRING, AIN_REF_STRING, AIN_REF_ARRAY_STRING },
		{ AIN_STRUCT, AIN_ARRAY_STRUCT, AIN_REF_STRUCT, AIN_REF_ARRAY_STRUCT },
		{ AIN_FUNC_TYPE, AIN_ARRAY_FUNC_TYPE, AIN_REF_FUNC_TYPE, AIN_REF_ARRAY_FUNC_TYPE },
	};
	// The two bits pick the column: a string with both qualifiers reads table[2][3],
	// AIN_REF_ARRAY_STRING. Other qualifier bits have no influence on the result.
	const int column = (ref ? 2 : 0) + (array ? 1 : 0);
	switch (type) {
	case JAF_VOID:
		// The combined case is tested first, otherwise one of the two single messages would hide
		// it.
		if (ref && array)
			ERROR("void ref array type");
		if (array)
			ERROR("void array type");
		if (ref)
			ERROR("void ref type");
		return AIN_VOID;
	case JAF_INT: return table[0][column];
	case JAF_FLOAT: return table[1][column];
	case JAF_STRING: return table[2][column];
	case JAF_STRUCT: return table[3][column];
	case JAF_FUNCTYPE: return table[4][column];
	case JAF_ENUM:
		ERROR("Enums not supported");
	case JAF_TYPEDEF:
		ERROR("Unresolved typedef");
	}
	// Reached only for a value outside the enumerators handled above.
	ERROR("Unknown type: %d", static_cast<int>(type));
}

// ---- Shared type specifiers ----

static struct jaf_type_specifier *copy_type(struct jaf_arena *arena, const struct jaf_type_specifier *type)
{
	// The copy is shallow: the name pointer is shared with the original, while the original
	// specifier is free to change or go away.
	auto *t = static_cast<struct jaf_type_specifier *>(jaf_alloc(arena, sizeof(struct jaf_type_specifier)));
	*t = *type;
	return t;
}

// The specifier a new declaration takes: an equal plain one already made
// in this arena, else a copy of `type` (remembered when plain).
static struct jaf_type_specifier *share_type(struct jaf_arena *arena, const struct jaf_type_specifier *type)
{
	// The first two tests keep named types and typedefs out of the table, and the others keep the
	// two indexes within its bounds.
	if (type->name || type->type == JAF_TYPEDEF || type->type >= JAF_SHARED_TYPES
			|| type->qualifiers >= JAF_SHARED_QUALIFIERS)
		return copy_type(arena, type);
	// A reference, so that filling it below also fills the table.
	struct jaf_type_specifier *&slot = arena->shared_types[type->type][type->qualifiers];
	if (!slot) {
		slot = copy_type(arena, type);
		return slot;
	}
	// The table is not indexed by rank or struct number, so a slot serves only the combination
	// that came first. If an array of int of rank 1 was first, each declaration of rank 2 gets its
	// own copy and the slot stays as it is.
	if (slot->rank != type->rank || slot->struct_no != type->struct_no)
		return copy_type(arena, type);
	return slot;
}

// ---- Declarations and statements ----

// The bytes an item of this kind needs: the kind and its own variant. Most
// statements need far less than a declaration, and a large program holds
// about one item per line.
static size_t item_size(enum block_item_kind kind)
{
	using item = struct jaf_block_item;
	size_t variant = 0;
	switch (kind) {
	// Stops before array_dims, so a declaration without sizes has no such field in its memory.
	// Read array_dims only when array_rank is not 0.
	case JAF_DECL_VAR: variant = offsetof(struct jaf_vardecl, array_dims); break;
	case JAF_DECL_FUN:
	case JAF_DECL_FUNCTYPE: variant = sizeof(item::fun); break;
	case JAF_DECL_STRUCT: variant = sizeof(item::struc); break;
	case JAF_STMT_LABELED: variant = sizeof(item::label); break;
	case JAF_STMT_CASE:
	case JAF_STMT_DEFAULT: variant = sizeof(item::swi_case); break;
	case JAF_STMT_COMPOUND: variant = sizeof(item::block); break;
	case JAF_STMT_EXPRESSION:
	case JAF_STMT_RETURN: variant = sizeof(item::expr); break;
	case JAF_STMT_IF: variant = sizeof(item::cond); break;
	case JAF_STMT_SWITCH: variant = sizeof(item::swi); break;
	case JAF_STMT_WHILE:
	case JAF_STMT_DO_WHILE: variant = sizeof(item::while_loop); break;
	case JAF_STMT_FOR: variant = sizeof(item::for_loop); break;
	case JAF_STMT_MESSAGE: variant = sizeof(item::msg); break;
	case JAF_STMT_GOTO: variant = sizeof(item::target); break;
	case JAF_EOF: variant = sizeof(item::file_no); break;
	// These two consist of the kind alone.
	case JAF_STMT_CONTINUE:
	case JAF_STMT_BREAK: break;
	}
	size_t n = offsetof(item, var) + variant;
	return (n + alignof(item) - 1) / alignof(item) * alignof(item);
}

static struct jaf_block_item *new_item(struct jaf_arena *arena, enum block_item_kind kind)
{
	auto *item = static_cast<struct jaf_block_item *>(jaf_alloc(arena, item_size(kind)));
	item->kind = kind;
	return item;
}

// A variable declaration item with room for sizes.
static struct jaf_block_item *new_sized_declarator(struct jaf_arena *arena)
{
	// Reaches to the end of jaf_vardecl and so includes array_dims, which item_size leaves out.
	const size_t size = offsetof(struct jaf_block_item, var) + sizeof(struct jaf_vardecl);
	auto *item = static_cast<struct jaf_block_item *>(jaf_alloc(arena, size));
	item->kind = JAF_DECL_VAR;
	return item;
}

// The type stays null until jaf_declare or jaf_parameter_item sets it.
struct jaf_block_item *jaf_declarator(struct jaf_arena *arena, struct string *name)
{
	struct jaf_block_item *item = new_item(arena, JAF_DECL_VAR);
	item->var.name = name;
	item->var.var_no = -1;
	return item;
}

struct jaf_block_item *jaf_array_allocation(struct jaf_arena *arena, struct string *name, struct jaf_expression *dim)
{
	struct jaf_block_item *item = new_sized_declarator(arena);
	item->var.name = name;
	item->var.var_no = -1;
	return jaf_array_dimension(arena, item, dim);
}

// Adds one size after those already given. The first size moves the declaration to another item,
// so callers have to continue with the returned pointer and drop the one they passed.
struct jaf_block_item *jaf_array_dimension(struct jaf_arena *arena, struct jaf_block_item *decl,
	struct jaf_expression *dim)
{
	if (decl->var.array_rank >= INT32_MAX / 2)
		ERROR("Too many array dimensions");
	if (decl->var.array_rank == 0) {
		// A declarator without sizes has no room for them: its fields move
		// to an item that has (the old one stays in the arena).
		struct jaf_block_item *sized = new_sized_declarator(arena);
		// Copies only up to array_dims, because the old item's memory may end there.
		memcpy(&sized->var, &decl->var, offsetof(struct jaf_vardecl, array_dims));
		decl = sized;
	}
	struct jaf_vardecl &v = decl->var;
	// jaf_array_push counts in int32_t while the rank is unsigned, so a local copy is passed and
	// written back. The zeroed array_dims and the rank of 0 are the empty array it starts from.
	int32_t rank = static_cast<int32_t>(v.array_rank);
	jaf_array_push(arena, v.array_dims, rank) = dim;
	v.array_rank = static_cast<unsigned>(rank);
	return decl;
}

struct jaf_block *jaf_declarators(struct jaf_arena *arena, struct jaf_block *list, struct jaf_block_item *decl)
{
	if (!list)
		return jaf_block(arena, decl);
	return jaf_block_append(arena, list, decl);
}

// Reads the type of a single parameter, so parameters must already have one, as those from
// jaf_parameter_item do. A void parameter among several is not removed here.
struct jaf_function_declarator *jaf_function_declarator(struct jaf_arena *arena, struct string *name,
	struct jaf_block *params)
{
	// «F(void)» (also «F(void x)») declares no parameters.
	if (params && params->nr_items == 1 && params->items[0]->kind == JAF_DECL_VAR
			&& params->items[0]->var.type->type == JAF_VOID)
		params = nullptr;
	auto *d = static_cast<struct jaf_function_declarator *>(
		jaf_alloc(arena, sizeof(struct jaf_function_declarator)));
	d->name = name;
	d->params = params;
	return d;
}

// Sizes can only be given for an array type of exactly that rank. Checked
// before anything is taken over.
static void check_declarator(const struct jaf_type_specifier *type, const struct jaf_block_item *decl)
{
	// A null declarator, meaning a parameter without a name, passes.
	if (decl && !jaf_declarator_fits(type, decl))
		ERROR("Invalid array declaration");
}

void jaf_declare(struct jaf_arena *arena, const struct jaf_type_specifier *type, struct jaf_block_item **decls,
	int32_t n)
{
	// All declarators are checked before the first one is changed.
	for (const struct jaf_block_item *d : array_span(decls, n))
		check_declarator(type, d);
	if (n == 0)
		return;
	// In «int a, b» both items point to the same specifier, and possibly so do earlier
	// declarations, so it must not be modified through one of them.
	struct jaf_type_specifier *shared = share_type(arena, type);
	for (struct jaf_block_item *d : array_span(decls, n))
		d->var.type = shared;
}

struct jaf_block *jaf_vardecl(struct jaf_arena *arena, const struct jaf_type_specifier *type, struct jaf_block *decls)
{
	// No declarators gives an empty block, not null.
	if (!decls)
		return jaf_block(arena, nullptr);
	jaf_declare(arena, type, decls->items, decls->nr_items);
	return decls;
}

struct jaf_block_item *jaf_parameter_item(struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_block_item *decl)
{
	check_declarator(type, decl);
	// A parameter without a name gets an empty one, so var.name is set in either case.
	if (!decl)
		decl = jaf_declarator(arena, jaf_make_string(arena, "", 0));
	decl->var.type = share_type(arena, type);
	return decl;
}

struct jaf_block *jaf_parameter(struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_block_item *decl)
{
	return jaf_block(arena, jaf_parameter_item(arena, type, decl));
}

// A null body makes a declaration only. `params` is null when the function takes none, so readers
// have to allow for that.
struct jaf_block_item *jaf_function_item(struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_function_declarator *decl, struct jaf_block *body)
{
	struct jaf_block_item *item = new_item(arena, JAF_DECL_FUN);
	item->fun.name = decl->name;
	item->fun.type = share_type(arena, type);
	item->fun.valuetype.struc = -1;
	item->fun.params = decl->params;
	item->fun.body = body;
	item->fun.func_no = -1;
	return item;
}

struct jaf_block *jaf_function(struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_function_declarator *decl, struct jaf_block *body)
{
	return jaf_block(arena, jaf_function_item(arena, type, decl, body));
}

struct jaf_block *jaf_functype(struct jaf_arena *arena, const struct jaf_type_specifier *type,
	struct jaf_function_declarator *decl)
{
	struct jaf_block *block = jaf_function(arena, type, decl, nullptr);
	// Changing the kind afterwards is possible because item_size gives both kinds the same
	// variant.
	block->items[0]->kind = JAF_DECL_FUNCTYPE;
	return block;
}

static struct jaf_block_item *special_function(struct jaf_arena *arena, unsigned qualifier, struct string *name,
	struct jaf_block *body)
{
	// May live on the stack, since share_type copies it and never keeps its address.
	struct jaf_type_specifier type = {};
	type.type = JAF_VOID;
	type.qualifiers = qualifier;
	type.struct_no = -1;
	return jaf_function_item(arena, &type, jaf_function_declarator(arena, name, nullptr), body);
}

struct jaf_block_item *jaf_constructor_item(struct jaf_arena *arena, struct string *name, struct jaf_block *body)
{
	return special_function(arena, JAF_QUAL_CONSTRUCTOR, name, body);
}

struct jaf_block_item *jaf_destructor_item(struct jaf_arena *arena, struct string *name, struct jaf_block *body)
{
	return special_function(arena, JAF_QUAL_DESTRUCTOR, name, body);
}

struct jaf_block *jaf_constructor(struct jaf_arena *arena, struct string *name, struct jaf_block *body)
{
	return jaf_block(arena, jaf_constructor_item(arena, name, body));
}

struct jaf_block *jaf_destructor(struct jaf_arena *arena, struct string *name, struct jaf_block *body)
{
	return jaf_block(arena, jaf_destructor_item(arena, name, body));
}

// Splits the members into variables and functions, each group keeping its source order. Both
// blocks exist even when empty. Any other kind ends the run before anything is allocated.
struct jaf_block_item *jaf_struct_of(struct jaf_arena *arena, struct string *name, struct jaf_block_item **members,
	int32_t n)
{
	int32_t nr_vars = 0;
	for (const struct jaf_block_item *m : array_span(members, n)) {
		if (m->kind != JAF_DECL_VAR && m->kind != JAF_DECL_FUN)
			ERROR("Unhandled declaration type in struct definition");
		nr_vars += m->kind == JAF_DECL_VAR;
	}
	struct jaf_block_item *item = new_item(arena, JAF_DECL_STRUCT);
	item->struc.name = name;
	item->struc.struct_no = -1;
	// Each block exactly as large as its items.
	struct jaf_block *blocks[2] = { jaf_block(arena, nullptr), jaf_block(arena, nullptr) };
	// For a variable, a function and another variable, nr_vars is 2 and the sizes are 2 and 1.
	const int32_t sizes[2] = { nr_vars, n - nr_vars };
	for (int k = 0; k < 2; k++) {
		if (sizes[k] == 0)
			continue;
		blocks[k]->items = static_cast<struct jaf_block_item **>(
			jaf_alloc(arena, static_cast<size_t>(sizes[k]) * sizeof(struct jaf_block_item *)));
		blocks[k]->cap_items = sizes[k];
	}
	for (struct jaf_block_item *m : array_span(members, n)) {
		struct jaf_block *b = blocks[m->kind == JAF_DECL_VAR ? 0 : 1];
		// Needs no capacity check, as the first loop counted exactly these items.
		b->items[b->nr_items++] = m;
	}
	item->struc.members = blocks[0];
	item->struc.methods = blocks[1];
	return item;
}

struct jaf_block_item *jaf_struct(struct jaf_arena *arena, struct string *name, struct jaf_block *members)
{
	return jaf_struct_of(arena, name, members ? members->items : nullptr, members ? members->nr_items : 0);
}

// Copies the array of pointers, so the caller's array may be temporary; the items themselves are
// shared. With `n` at 0 the block has no array at all.
struct jaf_block *jaf_block_of(struct jaf_arena *arena, struct jaf_block_item *const *items, int32_t n)
{
	auto *block = static_cast<struct jaf_block *>(jaf_alloc(arena, sizeof(struct jaf_block)));
	if (n > 0) {
		block->items = static_cast<struct jaf_block_item **>(
			jaf_alloc(arena, static_cast<size_t>(n) * sizeof(struct jaf_block_item *)));
		memcpy(block->items, items, static_cast<size_t>(n) * sizeof(struct jaf_block_item *));
		block->nr_items = n;
		block->cap_items = n;
	}
	return block;
}

// Extends `a` in place, and returns the other block when one is null. The items of `b` are then
// reachable from both blocks.
struct jaf_block *jaf_merge_blocks(struct jaf_arena *arena, struct jaf_block *a, struct jaf_block *b)
{
	if (!a)
		return b;
	if (!b)
		return a;
	for (struct jaf_block_item *item : array_span(b->items, b->nr_items))
		jaf_block_append(arena, a, item);
	return a;
}

struct jaf_block *jaf_block_append(struct jaf_arena *arena, struct jaf_block *block, struct jaf_block_item *item)
{
	if (block->nr_items >= block->cap_items) {
		// Keeps the doubled capacity below within int32_t.
		if (block->nr_items >= INT32_MAX / 2)
			ERROR("Too many items in one block");
		// Blocks record their capacity, so it need not be a power of two: 0 or 1 becomes 2, and a
		// full block of 3 from jaf_block_of becomes 6.
		int32_t cap = block->nr_items < 2 ? 2 : block->nr_items * 2;
		block->items = static_cast<struct jaf_block_item **>(jaf_grow_array(arena, block->items,
			static_cast<size_t>(block->cap_items) * sizeof(item), static_cast<size_t>(cap) * sizeof(item)));
		block->cap_items = cap;
	}
	block->items[block->nr_items++] = item;
	return block;
}

// A null item gives an empty block. The `arena` field stays null here, which jaf_discard_block
// depends on.
struct jaf_block *jaf_block(struct jaf_arena *arena, struct jaf_block_item *item)
{
	auto *block = static_cast<struct jaf_block *>(jaf_alloc(arena, sizeof(struct jaf_block)));
	if (item) {
		block->items = static_cast<struct jaf_block_item **>(jaf_alloc(arena, sizeof(item)));
		block->items[0] = item;
		block->nr_items = 1;
		block->cap_items = 1;
	}
	return block;
}

struct jaf_block_item *jaf_compound_statement(struct jaf_arena *arena, struct jaf_block *block)
{
	struct jaf_block_item *item = new_item(arena, JAF_STMT_COMPOUND);
	item->block = block;
	return item;
}

struct jaf_block_item *jaf_label_statement(struct jaf_arena *arena, struct string *label, struct jaf_block_item *stmt)
{
	struct jaf_block_item *item = new_item(arena, JAF_STMT_LABELED);
	item->label.name = label;
	item->label.stmt = stmt;
	return item;
}

// A null expression makes the default label.
struct jaf_block_item *jaf_case_statement(struct jaf_arena *arena, struct jaf_expression *expr,
	struct jaf_block_item *stmt)
{
	struct jaf_block_item *item = new_item(arena, expr ? JAF_STMT_CASE : JAF_STMT_DEFAULT);
	item->swi_case.expr = expr;
	item->swi_case.stmt = stmt;
	return item;
}

struct jaf_block_item *jaf_message_statement(struct jaf_arena *arena, struct string *text, struct string *func)
{
	struct jaf_block_item *item = new_item(arena, JAF_STMT_MESSAGE);
	item->msg.text = text;
	item->msg.func = func;
	item->msg.func_no = -1;
	return item;
}

// A character constant standing alone as a statement is a message to show, so the result may be of
// another kind than JAF_STMT_EXPRESSION. A null expression is kept as an empty statement.
struct jaf_block_item *jaf_expression_statement(struct jaf_arena *arena, struct jaf_expression *expr)
{
	if (expr && expr->type == JAF_EXP_CHAR)
		return jaf_message_statement(arena, expr->s, nullptr);
	struct jaf_block_item *item = new_item(arena, JAF_STMT_EXPRESSION);
	item->expr = expr;
	return item;
}

struct jaf_block_item *jaf_if_statement(struct jaf_arena *arena, struct jaf_expression *test,
	struct jaf_block_item *cons, struct jaf_block_item *alt)
{
	struct jaf_block_item *item = new_item(arena, JAF_STMT_IF);
	item->cond.test = test;
	item->cond.consequent = cons;
	item->cond.alternative = alt;
	return item;
}

struct jaf_block_item *jaf_switch_statement(struct jaf_arena *arena, struct jaf_expression *expr,
	struct jaf_block *body)
{
	struct jaf_block_item *item = new_item(arena, JAF_STMT_SWITCH);
	item->swi.expr = expr;
	item->swi.body = body;
	return item;
}

struct jaf_block_item *jaf_while_loop(struct jaf_arena *arena, struct jaf_expression *test, struct jaf_block_item *body)
{
	struct jaf_block_item *item = new_item(arena, JAF_STMT_WHILE);
	item->while_loop.test = test;
	item->while_loop.body = body;
	return item;
}

struct jaf_block_item *jaf_do_while_loop(struct jaf_arena *arena, struct jaf_expression *test,
	struct jaf_block_item *body)
{
	struct jaf_block_item *item = new_item(arena, JAF_STMT_DO_WHILE);
	// Uses the same variant as the while loop; only the kind tells that the body runs before the
	// test.
	item->while_loop.test = test;
	item->while_loop.body = body;
	return item;
}

struct jaf_block_item *jaf_for_loop(struct jaf_arena *arena, struct jaf_block *init, struct jaf_block_item *test,
	struct jaf_expression *after, struct jaf_block_item *body)
{
	// A lone character constant in the condition became a message.
	if (test->kind != JAF_STMT_EXPRESSION)
		ERROR("Invalid condition in for loop");
	struct jaf_block_item *item = new_item(arena, JAF_STMT_FOR);
	item->for_loop.init = init;
	// Only the expression is taken over; the statement around it stays unused in the arena. An
	// empty condition arrives as a statement with a null expression, so `test` itself must not be
	// null.
	item->for_loop.test = test->expr;
	item->for_loop.after = after;
	item->for_loop.body = body;
	return item;
}

struct jaf_block_item *jaf_goto(struct jaf_arena *arena, struct string *label)
{
	struct jaf_block_item *item = new_item(arena, JAF_STMT_GOTO);
	item->target = label;
	return item;
}

struct jaf_block_item *jaf_continue(struct jaf_arena *arena)
{
	return new_item(arena, JAF_STMT_CONTINUE);
}

struct jaf_block_item *jaf_break(struct jaf_arena *arena)
{
	return new_item(arena, JAF_STMT_BREAK);
}

struct jaf_block_item *jaf_return(struct jaf_arena *arena, struct jaf_expression *expr)
{
	struct jaf_block_item *item = new_item(arena, JAF_STMT_RETURN);
	// Null for a return without a value.
	item->expr = expr;
	return item;
}

struct jaf_block_item *jaf_eof(struct jaf_arena *arena, unsigned file_no)
{
	struct jaf_block_item *item = new_item(arena, JAF_EOF);
	item->file_no = file_no;
	return item;
}

// ---- Release ----

static bool item_has_switch(const struct jaf_block_item *item)
{
	// Optional parts, such as a missing else branch, arrive here as null.
	if (!item)
		return false;
	switch (item->kind) {
	case JAF_STMT_SWITCH:
		return true;
	case JAF_DECL_FUN:
	case JAF_DECL_FUNCTYPE:
		return jaf_block_has_switch(item->fun.params) || jaf_block_has_switch(item->fun.body);
	case JAF_DECL_STRUCT:
		// Only methods can contain statements; member variables cannot.
		return jaf_block_has_switch(item->struc.methods);
	case JAF_STMT_LABELED:
		return item_has_switch(item->label.stmt);
	case JAF_STMT_CASE:
	case JAF_STMT_DEFAULT:
		return item_has_switch(item->swi_case.stmt);
	case JAF_STMT_COMPOUND:
		return jaf_block_has_switch(item->block);
	case JAF_STMT_IF:
		return item_has_switch(item->cond.consequent) || item_has_switch(item->cond.alternative);
	case JAF_STMT_WHILE:
	case JAF_STMT_DO_WHILE:
		return item_has_switch(item->while_loop.body);
	case JAF_STMT_FOR:
		return jaf_block_has_switch(item->for_loop.init) || item_has_switch(item->for_loop.body);
	// The remaining kinds hold no nested statements. Expressions are not searched.
	default:
		return false;
	}
}

// Calls item_has_switch for each item, which calls back for nested blocks, and stops at the first
// switch found. A null block counts as empty.
bool jaf_block_has_switch(const struct jaf_block *block)
{
	if (!block)
		return false;
	for (const struct jaf_block_item *item : array_span(block->items, block->nr_items))
		if (item_has_switch(item))
			return true;
	return false;
}

void jaf_free_block(struct jaf_block *block)
{
	// Has to come before the release, as the search walks nodes that live in the arena.
	if (jaf_block_has_switch(block))
		ERROR("switch not supported");
	jaf_discard_block(block);
}

// Releases without the search for switch statements. The block itself lies in the arena it names,
// so it is invalid afterwards, along with everything else made there. For a block whose `arena`
// was not set this does nothing, because jaf_arena_destroy ignores null.
void jaf_discard_block(struct jaf_block *block)
{
	if (block)
		jaf_arena_destroy(block->arena);
}
