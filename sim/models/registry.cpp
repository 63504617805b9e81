// The register models of the simulated board: which model serves which
// physical range, and the dispatch of the code under test's accesses.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sim_internal.h"

namespace larkspur_sim {
namespace detail {

// The list is expanded twice: here each name becomes an extern declaration, and in the Registry
// constructor a push of its address. A name added to the list therefore needs a Model of that name
// defined with external linkage, or the link fails.
#define MODEL(name) extern const Model name;
#include "list.def"
#undef MODEL

namespace {

// Blocks the library may map that no model serves yet: mapping them is
// fine, an access to them is refused as "block not modelled". Every block
// the library maps has a model now.
constexpr std::array<Block, 0> kUnmodelled = {};

// What index_of's result leads to: the entry at position i belongs to the block at position i. The
// instance is the block's index within its own model, and it also selects that model's clock.
struct Entry {
    const Model *model;  // null: not modelled
    unsigned instance;
    const std::vector<Register> *table;  // the registers the model serves
};

// Built once and then only read, so pointers and references into its vectors can be handed out for
// the life of the program. The order of the list decides the order of models, blocks and outputs.
struct Registry {
    std::vector<const Model *> models;
    std::vector<std::vector<Register>> tables;  // parallel to models
    std::vector<Block> blocks;
    std::vector<Entry> entries;  // parallel to blocks
    std::vector<GeneratorOf> generators;
    const Model *lines = nullptr;
    const AnalogInputs *analog = nullptr;

    // Tables come first, then the clock registers added to them, and last the pointers from
    // entries into the tables. The pointers have to wait because growing the outer vector moves
    // its elements.
    Registry()
    {
#define MODEL(name) models.push_back(&name);
#include "list.def"
#undef MODEL
        for (const Model *m : models) {
            tables.emplace_back(m->registers, m->registers + m->register_count);
            for (std::size_t i = 0; i < m->block_count; ++i) {
                blocks.push_back(m->blocks[i]);
                entries.push_back({m, static_cast<unsigned>(i), nullptr});
            }
            for (std::size_t i = 0; i < m->generator_count; ++i)
                generators.push_back({m, &m->generators[i]});
            // The first model in the list that offers lines is kept and later ones are ignored;
            // the analog inputs follow the same rule.
            if (m->lines != nullptr && lines == nullptr)
                lines = m;
            if (m->analog != nullptr && analog == nullptr)
                analog = m->analog;
        }
        // The clocks model serves the clock-control register of every
        // instance that has one (two instances may share one).
        for (std::size_t k = 0; k < models.size(); ++k) {
            if (!models[k]->serves_clocks)
                continue;
            for (const Model *m : models)
                for (std::size_t i = 0; m->clocks != nullptr && i < m->block_count; ++i) {
                    // The clocks array runs parallel to the model's blocks, so instance i needs a
                    // clock at index i.
                    const Clock &c = m->clocks[i];
                    // An offset already in the table keeps its present entry, name and width
                    // included. For example, the first model to declare 0x0D4 adds the register
                    // and the next one finds it known, so lookups meet it once.
                    bool known = false;
                    for (const Register &r : tables[k])
                        known = known || r.offset == c.offset;
                    if (!known)
                        tables[k].push_back({c.offset, 4, c.name});
                }
        }
        for (const Block &b : kUnmodelled) {
            blocks.push_back(b);
            entries.push_back({nullptr, 0, nullptr});
        }
        for (Entry &e : entries)
            if (e.model != nullptr)
                e.table = &table(e.model);
        if (blocks.size() > static_cast<std::size_t>(MAX_BLOCKS))
            die("more blocks than the board has backing views for");
    }

    // The search has no end test, so m must be one of the listed models.
    const std::vector<Register> &table(const Model *m) const
    {
        std::size_t k = 0;
        while (models[k] != m)
            ++k;
        return tables[k];
    }
};

// A function-local static is built at the first call, so code running during static initialisation
// elsewhere can already use it.
const Registry &registry()
{
    static const Registry r;
    return r;
}

// The block holding phys; of blocks inside one another, the innermost.
std::size_t index_of(std::uint32_t phys)
{
    // The size of the block list means "not found". Subtracting the base before comparing with the
    // length avoids an overflow for a block ending at the top of the address space. Of two equally
    // long matches the first stays.
    const auto &bl = registry().blocks;
    std::size_t found = bl.size();
    for (std::size_t i = 0; i < bl.size(); ++i)
        if (phys >= bl[i].phys && phys - bl[i].phys < bl[i].length &&
            (found == bl.size() || bl[i].length < bl[found].length))
            found = i;
    return found;
}

}  // namespace

// The false result lets a caller record the reason and fail in one return statement. Text longer
// than the buffer is cut off but still terminated.
bool Why::refuse(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, size, fmt, ap);
    va_end(ap);
    return false;
}

// Leaves *value untouched when the address has not been recorded, so the result must be tested
// first.
bool Seen::get(std::uint32_t phys, std::uint32_t *value) const
{
    for (const auto &[p, v] : values_)
        if (p == phys) {
            *value = v;
            return true;
        }
    return false;
}

// Replaces an existing value in place, which keeps one entry per address; get relies on this,
// since it stops at the first match.
void Seen::set(std::uint32_t phys, std::uint32_t value)
{
    for (auto &[p, v] : values_)
        if (p == phys) {
            v = value;
            return;
        }
    values_.emplace_back(phys, value);
}

const std::vector<const Model *> &models()
{
    return registry().models;
}

// Null means either no block at phys or a block without a model. In the second case *block and
// *instance are still filled in, which lets block_at name such a block. Both out pointers may be
// null.
const Model *model_at(std::uint32_t phys, unsigned *instance, const Block **block)
{
    const Registry &r = registry();
    const std::size_t i = index_of(phys);
    if (i == r.blocks.size())
        return nullptr;
    if (block != nullptr)
        *block = &r.blocks[i];
    if (instance != nullptr)
        *instance = r.entries[i].instance;
    return r.entries[i].model;
}

// True when a strictly longer block encloses this one; two blocks with the same range are not
// inner to each other.
bool inner_block(const Block &block)
{
    for (const Block &o : registry().blocks)
        if (&o != &block && o.phys <= block.phys && block.phys + block.length <= o.phys + o.length &&
            o.length > block.length)
            return true;
    return false;
}

const std::vector<Register> &registers_of(const Model &model)
{
    return registry().table(&model);
}

// Matches the exact start of a register. An offset in the middle of one gives null, unlike the
// overlap search in model_access.
const Register *register_at(const Block &block, std::uint32_t offset)
{
    const Model *m = model_at(block.phys, nullptr, nullptr);
    if (m == nullptr)
        return nullptr;
    for (const Register &r : registers_of(*m))
        if (r.offset == offset)
            return &r;
    return nullptr;
}

// A model that declares no clocks counts as clocked.
bool clock_on(const Model &model, unsigned instance)
{
    return model.clocks == nullptr || module_clock_on(model.clocks[instance].offset);
}

const Model *line_model()
{
    return registry().lines;
}

const std::vector<GeneratorOf> &generators()
{
    return registry().generators;
}

const AnalogInputs *analog_inputs()
{
    return registry().analog;
}

// The checks run from address to model, width, name and clock, and the first failure supplies the
// text in why_text. The model's own access function runs once all have passed. *block is set
// before any refusal, so the caller can name the block even for a failed access, or gets null if
// there is none.
bool model_access(std::uint32_t phys, unsigned width, bool write, std::uint32_t *value, char *why_text,
                  std::size_t why_size, const Block **block)
{
    Why why{why_text, why_size};
    const Registry &reg = registry();
    const std::size_t i = index_of(phys);
    *block = i == reg.blocks.size() ? nullptr : &reg.blocks[i];
    if (i == reg.blocks.size())
        return why.refuse("no block at physical address 0x%08x", phys);
    const Block *b = &reg.blocks[i];
    const Entry &e = reg.entries[i];
    const Model *m = e.model;
    const std::uint32_t offset = phys - b->phys;
    if (m == nullptr)
        return why.refuse("%s+0x%x: block not modelled", b->name, offset);
    // The register an access lands in: a named one at its own width, any
    // other as a 32-bit word.
    const Register *r = nullptr;
    for (const Register &c : *e.table) {
        // Unsigned wraparound makes this an overlap test: either the access starts inside the
        // register or the register starts inside the access. A 4-byte access at 0x10 against a
        // 2-byte register at 0x12 fails the first half but passes the second, as 2 < 4, and is
        // then refused for its width.
        if (offset - c.offset < c.width || c.offset - offset < width) {
            r = &c;
            break;
        }
    }
    const unsigned reg_width = r != nullptr ? r->width : 4;
    const std::uint32_t reg_offset = r != nullptr ? r->offset : offset & ~3u;
    if (width != reg_width || offset != reg_offset)
        return why.refuse("%s+0x%x: %u-byte access to a %u-bit register", b->name, offset, width, reg_width * 8);
    // Without such a text, an aligned word access to an unlisted offset goes on to the model with
    // a null register.
    if (r == nullptr && m->unnamed != nullptr)
        return why.refuse("%s+0x%x: %s", b->name, offset, m->unnamed);
    if (!clock_on(*m, e.instance))
        return why.refuse("%s+0x%x: access while %s is off", b->name, offset, m->clock_off);
    // A running clock is not enough: the program must itself have read the clock register and seen
    // the module functional.
    if (m->clocks != nullptr && !module_seen_functional(m->clocks[e.instance].offset))
        return why.refuse("%s+0x%x: access before the program read %s functional", b->name, offset,
                          m->clocks[e.instance].name);
    return m->access(e.instance, r, offset, width, write, value, why);
}

void model_start(Start start)
{
    for (const Model *m : models())
        m->start(start);
}

// A null list selects every block, an empty one none. Results follow the order of the models, not
// that of the names, and a name that matches no block is ignored.
std::vector<std::string> model_outputs(const std::vector<std::string> *only)
{
    std::vector<std::string> out;
    for (const Model *m : models())
        for (std::size_t i = 0; m->outputs != nullptr && i < m->block_count; ++i) {
            bool wanted = only == nullptr;
            // Testing wanted first keeps a null list from being dereferenced.
            for (std::size_t k = 0; !wanted && k < only->size(); ++k)
                wanted = (*only)[k] == m->blocks[i].name;
            if (wanted)
                m->outputs(static_cast<unsigned>(i), out);
        }
    return out;
}

}  // namespace detail

const std::vector<Block> &blocks()
{
    return detail::registry().blocks;
}

const Block *block_at(std::uint32_t phys)
{
    const Block *b = nullptr;
    detail::model_at(phys, nullptr, &b);
    return b;
}

}  // namespace larkspur_sim
