#include "lib_git/commit_graph.hpp"

#include <cstring>
#include <string>

namespace lib_git {

namespace {

// Header: signature "CGPH", version, hash version, chunk count, base count.
constexpr std::size_t k_header_size = 8;
constexpr std::uint8_t k_version = 1;
// A chunk table entry: 4-byte id, 8-byte offset. A zero id ends the table.
constexpr std::size_t k_toc_entry_size = 12;
constexpr std::size_t k_fanout_size = 256 * 4;

// The header's hash version: 1 for SHA-1, 2 for SHA-256.
constexpr std::uint8_t hash_version(HashAlgorithm hash)
{
    return hash == HashAlgorithm::Sha256 ? 2 : 1;
}

constexpr std::uint32_t chunk_id(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}
constexpr std::uint32_t k_chunk_fanout = chunk_id("OIDF");
constexpr std::uint32_t k_chunk_lookup = chunk_id("OIDL");
constexpr std::uint32_t k_chunk_commit_data = chunk_id("CDAT");
constexpr std::uint32_t k_chunk_extra_edges = chunk_id("EDGE");
constexpr std::uint32_t k_chunk_base_graphs = chunk_id("BASE");

// Parent words: "no parent", and the flag that marks an extra-edge index in
// the second word or the last parent in the extra-edge list.
constexpr std::uint32_t k_parent_none = 0x70000000;
constexpr std::uint32_t k_edge_flag = 0x80000000;
constexpr std::uint32_t k_edge_mask = 0x7fffffff;

// The most commits the format can number, given its reserved parent values.
constexpr std::uint64_t k_max_commits = (1u << 30) + (1u << 29) + (1u << 28) - 1;

// A chain names one layer per line; real chains have a handful.
constexpr std::uint64_t k_max_chain_file_size = 1 << 20;

// Git replaces a chain by writing the new layers and chain file, then
// removing the layers no longer named; a chain read just before names layers
// gone by the time they are opened. Read again, it names the new ones. One
// more read is all a single rewrite needs; a reader that keeps losing the
// race goes on with what it could open.
constexpr int k_max_chain_rereads = 2;

struct Chunk {
    std::uint32_t id;
    Bytes data;
};

// Reads the chunk table: offsets ascending, every chunk between the table
// and the trailer, no id twice.
Result<std::vector<Chunk>> read_chunk_table(Bytes data, std::size_t chunk_count,
                                            std::size_t trailer_size)
{
    const std::size_t toc_end = k_header_size + (chunk_count + 1) * k_toc_entry_size;
    if (data.size() < toc_end + trailer_size) return fail("commit-graph file is too small");
    const std::size_t chunks_end = data.size() - trailer_size;

    std::vector<Chunk> chunks;
    const std::uint8_t* entry = data.data() + k_header_size;
    for (std::size_t i = 0; i < chunk_count; ++i, entry += k_toc_entry_size) {
        const std::uint32_t id = load_be32(entry);
        const std::uint64_t offset = load_be64(entry + 4);
        const std::uint64_t next_offset = load_be64(entry + k_toc_entry_size + 4);
        if (id == 0) return fail("commit-graph chunk table ends early");
        if (offset < toc_end || next_offset < offset || next_offset > chunks_end)
            return fail("commit-graph chunk offsets are out of order or outside the file");
        for (const Chunk& seen : chunks)
            if (seen.id == id) return fail("commit-graph chunk appears twice");
        chunks.push_back({id, data.subspan(offset, next_offset - offset)});
    }
    if (load_be32(entry) != 0) return fail("commit-graph chunk table has no terminating entry");
    return chunks;
}

std::optional<Bytes> find_chunk(const std::vector<Chunk>& chunks, std::uint32_t id)
{
    for (const Chunk& chunk : chunks)
        if (chunk.id == id) return chunk.data;
    return std::nullopt;
}

} // namespace

Result<CommitGraphFile> parse_commit_graph_file(Bytes data, HashAlgorithm hash)
{
    const std::size_t id_bytes = id_size(hash);
    const std::size_t trailer_size = id_bytes;
    if (data.size() < k_header_size + k_toc_entry_size + trailer_size)
        return fail("commit-graph file is too small");
    if (std::memcmp(data.data(), "CGPH", 4) != 0) return fail("commit-graph signature is wrong");
    if (data[4] != k_version) return fail("commit-graph version is not supported");
    // A graph of the other hash holds ids this repository does not name.
    if (data[5] != hash_version(hash))
        return fail("commit-graph hash version is not the repository's (" +
                    std::string(hash_name(hash)) + ")");

    LIB_GIT_TRY_ASSIGN(const auto chunks, read_chunk_table(data, data[6], trailer_size));

    const auto fanout = find_chunk(chunks, k_chunk_fanout);
    const auto lookup = find_chunk(chunks, k_chunk_lookup);
    const auto commit_data = find_chunk(chunks, k_chunk_commit_data);
    if (!fanout || !lookup || !commit_data) return fail("commit-graph lacks a required chunk");
    if (fanout->size() != k_fanout_size) return fail("commit-graph fan-out has the wrong size");

    CommitGraphFile file;
    file.lookup.hash = hash;
    file.lookup.stride = id_bytes;
    file.lookup.fanout = fanout->data();
    file.lookup.count = load_be32(fanout->data() + k_fanout_size - 4);
    if (file.lookup.count > k_max_commits) return fail("commit-graph holds too many commits");
    if (!file.lookup.valid()) return fail("commit-graph fan-out is not monotonic");
    // Both sizes fit in 64 bits: the count is below 2^31.
    if (lookup->size() != std::uint64_t{file.lookup.count} * id_bytes)
        return fail("commit-graph OID lookup has the wrong size");
    if (commit_data->size() != std::uint64_t{file.lookup.count} * CommitGraph::record_size(hash))
        return fail("commit-graph commit data has the wrong size");
    file.lookup.ids = lookup->data();
    file.commit_data = commit_data->data();

    if (auto edges = find_chunk(chunks, k_chunk_extra_edges)) file.extra_edges = *edges;
    if (auto bases = find_chunk(chunks, k_chunk_base_graphs)) file.base_graphs = *bases;
    file.base_count = data[7];
    if (file.base_graphs.size() != std::size_t{file.base_count} * id_bytes)
        return fail("commit-graph base list does not match its header");
    file.checksum = ObjectId::from_raw(data.data() + data.size() - trailer_size, hash);
    return file;
}

Result<std::vector<ObjectId>> parse_commit_graph_chain(std::string_view content, HashAlgorithm hash)
{
    std::vector<ObjectId> layers;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        const std::string_view line = content.substr(0, end);
        const auto id = ObjectId::from_hex(line, hash);
        if (!id) return fail("commit-graph chain line is not a checksum");
        layers.push_back(*id);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    }
    if (layers.empty()) return fail("commit-graph chain is empty");
    return layers;
}

std::optional<CommitGraph> CommitGraph::load(const std::filesystem::path& objects_dir,
                                             HashAlgorithm hash, const CommitGraphLoadHooks& hooks)
{
    for (int reread = 0;; ++reread) {
        bool layer_vanished = false;
        auto graph = load_once(objects_dir, hash, hooks, layer_vanished);
        if (!layer_vanished || reread == k_max_chain_rereads) return graph;
    }
}

std::optional<CommitGraph> CommitGraph::load_once(const std::filesystem::path& objects_dir,
                                                  HashAlgorithm hash,
                                                  const CommitGraphLoadHooks& hooks,
                                                  bool& layer_vanished)
{
    const std::filesystem::path info = objects_dir / "info";
    const std::uint8_t reads = hooks.reads_per_window.value_or(k_reads_per_window);
    if (auto single = MappedFile::open(info / "commit-graph", reads > 0)) {
        const Bytes bytes = single->bytes();
        if (auto graph = from_files(std::span(&bytes, 1), {}, hash)) {
            graph->m_mappings.push_back(std::move(*single));
            graph->read_layers_from_files(reads);
            return graph;
        }
    }

    const std::filesystem::path chain_dir = info / "commit-graphs";
    auto chain_text = read_small_file(chain_dir / "commit-graph-chain", k_max_chain_file_size);
    if (!chain_text) return std::nullopt;
    auto chain = parse_commit_graph_chain(*chain_text, hash);
    if (!chain) return std::nullopt;
    if (hooks.after_chain_read) hooks.after_chain_read();

    // Layers are used from the base up, so a missing file cuts the chain there.
    std::vector<MappedFile> mappings;
    std::vector<Bytes> files;
    for (const ObjectId& layer : *chain) {
        const bool keep = reads > 0 && mappings.size() < k_max_read_graph_layers;
        auto mapping = MappedFile::map(chain_dir / ("graph-" + layer.hex() + ".graph"), keep);
        if (!mapping) {
            layer_vanished = is_missing_error(mapping.error());
            break;
        }
        files.push_back(mapping->bytes());
        mappings.push_back(std::move(*mapping));
    }
    auto graph = from_files(files, std::span(*chain).first(files.size()), hash);
    if (graph) {
        graph->m_mappings = std::move(mappings);
        graph->read_layers_from_files(reads);
    }
    return graph;
}

CommitGraph::Layer CommitGraph::layer_of(const CommitGraphFile& file, std::uint32_t first_position,
                                         HashAlgorithm hash)
{
    return {file,
            first_position,
            {},
            FileRegion(file.lookup.id_bytes()),
            FileRegion({file.commit_data, file.lookup.count * record_size(hash)}),
            {}};
}

void CommitGraph::read_layers_from_files(std::uint8_t reads_per_window)
{
    for (std::size_t i = 0; i < m_layers.size() && i < m_mappings.size(); ++i) {
        Layer& layer = m_layers[i];
        const MappedFile& mapping = m_mappings[i];
        layer.ids = mapping.region(layer.file.lookup.id_bytes());
        layer.records = mapping.region(layer.records.bytes());
        if (i < k_max_read_graph_layers)
            layer.reads = ReadBudget(mapping.bytes().size(), reads_per_window);
    }
}

std::optional<CommitGraph> CommitGraph::from_files(std::span<const Bytes> files,
                                                   std::span<const ObjectId> chain,
                                                   HashAlgorithm hash)
{
    CommitGraph graph;
    graph.m_hash = hash;
    if (chain.empty()) {
        if (files.size() != 1) return std::nullopt;
        auto file = parse_commit_graph_file(files[0], hash);
        if (!file || file->base_count != 0) return std::nullopt;
        graph.m_layers.push_back(layer_of(*file, 0, hash));
        graph.m_size = file->lookup.count;
        return graph;
    }
    for (std::size_t i = 0; i < files.size() && i < chain.size(); ++i) {
        auto file = parse_commit_graph_file(files[i], hash);
        if (!file || !graph.add_layer(*file, chain.first(i + 1))) break;
    }
    if (graph.m_layers.empty()) return std::nullopt;
    return graph;
}

// `chain` names the layers below and, last, this one. Each layer lists the
// checksums of all layers below it, so a layer that was written on top of
// another chain does not fit.
bool CommitGraph::add_layer(const CommitGraphFile& file, std::span<const ObjectId> chain)
{
    const std::size_t below = m_layers.size();
    if (file.checksum != chain.back() || file.base_count != below) return false;
    const std::size_t id_bytes = id_size(m_hash);
    for (std::size_t i = 0; i < below; ++i) {
        if (chain[i].hash != m_hash || std::memcmp(file.base_graphs.data() + i * id_bytes,
                                                   chain[i].bytes.data(), id_bytes) != 0)
            return false;
    }
    if (std::uint64_t{m_size} + file.lookup.count > k_max_commits) return false;
    m_layers.push_back(layer_of(file, m_size, m_hash));
    m_size += file.lookup.count;
    return true;
}

std::size_t CommitGraph::layer_index_of(std::uint32_t position) const
{
    std::size_t i = m_layers.size() - 1;
    while (m_layers[i].first_position > position) --i;
    return i;
}

std::optional<std::uint32_t> CommitGraph::position_of(const ObjectId& id) const
{
    // From the top down, the order in which layers were written.
    for (std::size_t i = m_layers.size(); i-- > 0;) {
        const Layer& layer = m_layers[i];
        const auto local = find_id(layer.file.lookup, id, layer.ids, layer.reads, layer.cursor);
        if (local) return layer.first_position + *local;
    }
    return std::nullopt;
}

ObjectId CommitGraph::id_at(std::uint32_t position) const
{
    const std::size_t i = layer_index_of(position);
    const Layer& layer = m_layers[i];
    const FanoutTable& lookup = layer.file.lookup;
    ObjectId id;
    id.hash = m_hash;
    copy_from(layer.ids, std::uint64_t{position - layer.first_position} * lookup.stride,
              std::span(id.bytes).first(lookup.id_size()), layer.reads);
    return id;
}

CommitGraph::Record CommitGraph::record_of(std::uint32_t position) const
{
    if (m_hash == HashAlgorithm::Sha256)
        return record_of_size<record_size(HashAlgorithm::Sha256)>(position);
    return record_of_size<record_size(HashAlgorithm::Sha1)>(position);
}

// record_of() for records of `Size` bytes: the copy out of the mapping is
// one of constant size, as the walk asks for a record per commit.
template <std::size_t Size>
CommitGraph::Record CommitGraph::record_of_size(std::uint32_t position) const
{
    const std::size_t i = layer_index_of(position);
    const Layer& layer = m_layers[i];
    const std::size_t at = std::size_t{position - layer.first_position} * Size;
    Record record;
    if (!read_from(layer.records, at, std::span(record).first(Size), layer.reads))
        std::memcpy(record.data(), layer.file.commit_data + at, Size);
    return record;
}

std::uint32_t CommitGraph::generation_of(std::uint32_t position) const
{
    // The level is the top 30 bits of the word after the parents; its low
    // two bits are the top of the date.
    return load_be32(record_of(position).data() + id_size(m_hash) + 8) >> 2;
}

std::int64_t CommitGraph::commit_date_of(std::uint32_t position) const
{
    const Record record = record_of(position);
    const std::uint8_t* words = record.data() + id_size(m_hash) + 8;
    return static_cast<std::int64_t>(std::uint64_t{load_be32(words) & 3u} << 32 |
                                     load_be32(words + 4));
}

bool CommitGraph::parents_of(std::uint32_t position, std::vector<std::uint32_t>& parents) const
{
    parents.clear();
    const Layer& layer = m_layers[layer_index_of(position)];
    const Record record = record_of(position);
    const std::uint8_t* words = record.data() + id_size(m_hash);
    // A parent lies in the commit's own layer or below it.
    const std::uint32_t end = layer.first_position + layer.file.lookup.count;

    const std::uint32_t first = load_be32(words);
    if (first == k_parent_none) return true;
    if (first >= end) return false;
    parents.push_back(first);

    const std::uint32_t second = load_be32(words + 4);
    if (second == k_parent_none) return true;
    if ((second & k_edge_flag) == 0) {
        if (second >= end) return false;
        parents.push_back(second);
        return true;
    }

    // An octopus merge: the second and later parents are a run of the
    // extra-edge list that ends with a flagged entry. The run is bounded by
    // the chunk, so a list without the flag cannot run on.
    const Bytes edges = layer.file.extra_edges;
    for (std::size_t index = second & k_edge_mask;; ++index) {
        if (index >= edges.size() / 4) return false;
        const std::uint32_t entry = load_be32(edges.data() + 4 * index);
        const std::uint32_t parent = entry & k_edge_mask;
        if (parent >= end) return false;
        parents.push_back(parent);
        if (entry & k_edge_flag) return true;
    }
}

} // namespace lib_git
