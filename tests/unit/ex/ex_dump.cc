// Test support: renders an EX model as indented text.
#include "ex_dump.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tessel/string.h"

namespace {

// Turns an EX model into indented text that tests can compare with an expected string. ex_dump
// walks the blocks and starts each one's line, then calls body for values that have contents; body
// picks table, list or tree_children by type, and these come back to head and body for nested
// values. All of them append to the shared out string, so call order is output order. head adds no
// line feed, so its caller must end the line before calling body.
struct dumper {
	std::string out;
	bool sizes;

	void indent(int depth)
	{
		out.append(static_cast<size_t>(depth) * 2, ' ');
	}

	// Quoted; NUL and control bytes escaped. Other bytes are left alone:
	// CP932 trail bytes may be backslashes or quotes.
	void text(const struct string *s)
	{
		// A null string prints as an empty pair of quotes, the same as a string of size 0.
		out.push_back('"');
		if (s) {
			for (int i = 0; i < s->size; i++) {
				// Without the unsigned conversion, bytes from 0x80 up could be negative and fall
				// into the c < 0x20 branch, which would escape CP932 text.
				unsigned char c = static_cast<unsigned char>(s->text[i]);
				char buf[8];
				if (c == 0)
					out += "\\0";
				else if (c == '\n')
					out += "\\n";
				else if (c < 0x20 || c == 0x7f) {
					snprintf(buf, sizeof buf, "\\x%02x", c);
					out += buf;
				} else
					out.push_back(static_cast<char>(c));
			}
		}
		out.push_back('"');
	}

	void number(float f)
	{
		char buf[64];
		// Whole numbers keep one decimal, so a float 2 prints as 2.0 and not like an int. Other
		// values get nine significant digits, enough to tell two different floats apart: 0.1f
		// prints as 0.100000001.
		if (std::isfinite(f) && f == std::floor(f) && std::fabs(f) < 1e7f)
			snprintf(buf, sizeof buf, "%.1f", static_cast<double>(f));
		else
			snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
		out += buf;
	}

	static bool scalar(const struct ex_value &v)
	{
		return v.type == EX_INT || v.type == EX_FLOAT || v.type == EX_STRING;
	}

	// Scalars inline; tables, lists and trees as a head word here and their
	// contents on the following lines at depth + 1.
	void head(const struct ex_value &v)
	{
		switch (v.type) {
		case EX_INT: out += std::to_string(v.i); break;
		case EX_FLOAT: number(v.f); break;
		case EX_STRING: text(v.s); break;
		case EX_TABLE:
			out += "table " + std::to_string(v.t->nr_rows) + "x" + std::to_string(v.t->nr_columns);
			break;
		case EX_LIST: out += "list " + std::to_string(v.list->nr_items); break;
		case EX_TREE: out += "tree"; break;
		default: out += "type " + std::to_string(static_cast<int>(v.type)); break;
		}
	}

	void body(const struct ex_value &v, int depth)
	{
		switch (v.type) {
		case EX_TABLE: table(v.t, depth); break;
		case EX_LIST: list(v.list, depth); break;
		case EX_TREE: tree_children(v.tree, depth); break;
		default: break;
		}
	}

	void field(const struct ex_field &f, int depth)
	{
		indent(depth);
		out += "field ";
		out += ex_strtype(f.type);
		out.push_back(' ');
		text(f.name);
		if (f.is_index == 1)
			out += " indexed";
		else if (f.is_index)
			out += " is_index=" + std::to_string(f.is_index);
		if (f.has_value) {
			if (f.has_value != 1)
				out += " has_value=" + std::to_string(f.has_value);
			out += " = ";
			out += ex_strtype(f.value.type);
			out.push_back(' ');
			head(f.value);
		}
		out.push_back('\n');
		// The default's contents come before the subfields, both one level deeper than the field's
		// own line.
		if (f.has_value)
			body(f.value, depth + 1);
		for (uint32_t i = 0; i < f.nr_subfields; i++)
			field(f.subfields[i], depth + 1);
	}

	void table(const struct ex_table *t, int depth)
	{
		for (uint32_t i = 0; i < t->nr_fields; i++)
			field(t->fields[i], depth);
		for (uint32_t r = 0; r < t->nr_rows; r++) {
			const struct ex_value *row = t->rows[r];
			// One table, list or tree cell is enough to move the whole row to one cell per line. A
			// row without columns stays flat and prints as the bare word.
			bool flat = true;
			for (uint32_t c = 0; c < t->nr_columns; c++)
				flat = flat && scalar(row[c]);
			indent(depth);
			out += "row";
			if (flat) {
				for (uint32_t c = 0; c < t->nr_columns; c++) {
					out += c ? ", " : " ";
					head(row[c]);
				}
				out.push_back('\n');
				continue;
			}
			out.push_back('\n');
			for (uint32_t c = 0; c < t->nr_columns; c++) {
				indent(depth + 1);
				out += "cell ";
				head(row[c]);
				out.push_back('\n');
				body(row[c], depth + 2);
			}
		}
	}

	void list(const struct ex_list *l, int depth)
	{
		for (uint32_t i = 0; i < l->nr_items; i++) {
			const struct ex_list_item &item = l->items[i];
			indent(depth);
			out += "item ";
			if (sizes)
				out += "(" + std::to_string(item.size) + ") ";
			out += ex_strtype(item.value.type);
			out.push_back(' ');
			head(item.value);
			out.push_back('\n');
			body(item.value, depth + 1);
		}
	}

	void node(const struct ex_tree *n, int depth)
	{
		indent(depth);
		if (n->is_leaf) {
			out += "leaf ";
			text(n->name);
			// A leaf's name is held twice, in the node and in the leaf, and the second is printed
			// after a slash only when they differ. Sizes are compared before memcmp runs, so it
			// never reads past the shorter name.
			bool same = (!n->name && !n->leaf.name) || (n->name && n->leaf.name &&
				n->name->size == n->leaf.name->size &&
				memcmp(n->name->text, n->leaf.name->text, static_cast<size_t>(n->name->size)) == 0);
			if (!same) {
				out += "/";
				text(n->leaf.name);
			}
			if (sizes)
				out += " (" + std::to_string(n->leaf.size) + ")";
			out += " = ";
			out += ex_strtype(n->leaf.value.type);
			out.push_back(' ');
			head(n->leaf.value);
			out.push_back('\n');
			body(n->leaf.value, depth + 1);
		} else {
			out += "node ";
			text(n->name);
			out.push_back('\n');
			tree_children(n, depth + 1);
		}
	}

	void tree_children(const struct ex_tree *n, int depth)
	{
		// A root that is itself a leaf is printed as one leaf line; its children are not looked
		// at.
		if (n->is_leaf) {
			node(n, depth);
			return;
		}
		for (uint32_t i = 0; i < n->nr_children; i++)
			node(&n->children[i], depth);
	}
};

} // namespace

std::string ex_dump(const struct ex *ex, bool sizes)
{
	dumper d{ {}, sizes };
	for (uint32_t i = 0; i < ex->nr_blocks; i++) {
		const struct ex_block &b = ex->blocks[i];
		d.out += ex_strtype(b.val.type);
		d.out.push_back(' ');
		d.text(b.name);
		if (sizes)
			d.out += " (" + std::to_string(b.size) + ")";
		if (d.scalar(b.val)) {
			d.out += " = ";
			d.head(b.val);
			d.out.push_back('\n');
			continue;
		}
		// A tree block has no "= tree" part, since its type already opens the line.
		if (b.val.type == EX_TREE) {
			// The root node's own name, when it differs from the block's.
			const struct string *rn = b.val.tree->name;
			if (rn && (rn->size != b.name->size || memcmp(rn->text, b.name->text, static_cast<size_t>(rn->size)))) {
				d.out += " root ";
				d.text(rn);
			}
		} else {
			d.out += " = ";
			d.head(b.val);
		}
		d.out.push_back('\n');
		d.body(b.val, 1);
	}
	return d.out;
}
