// The reftable backend: the references of the stack in the common
// directory's `reftable/`, and, in a linked work tree, its own references
// (HEAD among them) from the stack in its Git directory's `reftable/`.
#include "reftable_ref_backend.hpp"

#include "lib_git/odb.hpp"
#include "reftable_stack.hpp"

#include <limits>

namespace lib_git {

namespace {

// The references each work tree has its own of, as git divides them.
bool is_per_worktree(std::string_view name)
{
    return !name.starts_with("refs/") || name.starts_with("refs/bisect/") ||
           name.starts_with("refs/worktree/") || name.starts_with("refs/rewritten/");
}

Reference reference_of(const RefRecord& record)
{
    switch (record.type) {
    case RefValueType::Symbolic:
        return Reference{record.name, record.target, std::nullopt};
    case RefValueType::IdPeeled:
        return Reference{record.name, record.id, record.peeled};
    default:
        return Reference{record.name, record.id, std::nullopt};
    }
}

class ReftableBackend final : public RefBackend {
public:
    ReftableBackend(std::filesystem::path git_dir, std::filesystem::path common_dir,
                    HashAlgorithm hash, RefReadHooks hooks)
        : m_linked(git_dir != common_dir), m_git_dir(std::move(git_dir)),
          m_common_dir(std::move(common_dir)), m_hash(hash), m_hooks(std::move(hooks))
    {
    }

    Result<void> prepare() const override
    {
        LIB_GIT_TRY(main_stack());
        if (m_linked) LIB_GIT_TRY(worktree_stack());
        return {};
    }

    Result<std::optional<Reference>> head() const override { return find("HEAD"); }

    Result<std::optional<Reference>> find(std::string_view name) const override
    {
        LIB_GIT_TRY_ASSIGN(const ReftableStack* stack, stack_of(name));
        LIB_GIT_TRY_ASSIGN(const auto record, stack->find(name));
        if (!record) return std::nullopt;
        return reference_of(*record);
    }

    std::filesystem::path file_of(std::string_view name) const override
    {
        return stack_dir(name) / "tables.list";
    }

    Result<void> for_each(std::string_view full_prefix, const BatchLookup* batch,
                          const std::function<void(const Result<Reference>&, const KnownTypes&)>&
                              visit) const override;

private:
    std::filesystem::path stack_dir(std::string_view name) const
    {
        return (m_linked && is_per_worktree(name) ? m_git_dir : m_common_dir) / "reftable";
    }

    // Opened when first asked for, then kept: every view sees one snapshot.
    Result<const ReftableStack*> open_stack(std::optional<Result<ReftableStack>>& stack,
                                            const std::filesystem::path& dir) const
    {
        if (!stack) stack = ReftableStack::open(dir, m_hash, m_hooks.after_tables_list_read);
        if (!*stack) return std::unexpected(stack->error());
        return &**stack;
    }
    Result<const ReftableStack*> main_stack() const
    {
        return open_stack(m_main, m_common_dir / "reftable");
    }
    Result<const ReftableStack*> worktree_stack() const
    {
        return open_stack(m_worktree, m_git_dir / "reftable");
    }
    Result<const ReftableStack*> stack_of(std::string_view name) const
    {
        return m_linked && is_per_worktree(name) ? worktree_stack() : main_stack();
    }

    // The records below `full_prefix` of both stacks, each from the stack
    // that holds names of its kind.
    Result<void> for_each_record(std::string_view full_prefix,
                                 const std::function<void(const RefRecord&)>& visit) const
    {
        LIB_GIT_TRY_ASSIGN(const ReftableStack* main, main_stack());
        LIB_GIT_TRY(main->for_each(full_prefix, [&](const RefRecord& record) {
            if (!m_linked || !is_per_worktree(record.name)) visit(record);
            return true;
        }));
        if (!m_linked) return {};
        LIB_GIT_TRY_ASSIGN(const ReftableStack* own, worktree_stack());
        return own->for_each(full_prefix, [&](const RefRecord& record) {
            if (is_per_worktree(record.name)) visit(record);
            return true;
        });
    }

    bool m_linked;
    std::filesystem::path m_git_dir;
    std::filesystem::path m_common_dir;
    HashAlgorithm m_hash;
    RefReadHooks m_hooks;
    mutable std::optional<Result<ReftableStack>> m_main;
    mutable std::optional<Result<ReftableStack>> m_worktree;
};

Result<void> ReftableBackend::for_each(
    std::string_view full_prefix, const BatchLookup* batch,
    const std::function<void(const Result<Reference>&, const KnownTypes&)>& visit) const
{
    // One item for all records: its name keeps its storage.
    Result<Reference> item = Reference{};
    const auto fill = [&](const RefRecord& record) {
        item->name.assign(record.name);
        if (record.type == RefValueType::Symbolic) {
            item->target = record.target;
        } else {
            item->target = record.id;
        }
        item->peeled =
            record.type == RefValueType::IdPeeled ? std::optional(record.peeled) : std::nullopt;
    };
    if (batch == nullptr) {
        return for_each_record(full_prefix, [&](const RefRecord& record) {
            fill(record);
            visit(item, {});
        });
    }

    // The tables are mapped and do not change: a first pass gathers the
    // objects the direct records name, and their peeled ones, for one
    // batch; the second visits the records with their types.
    std::vector<ObjectId> ids;
    std::vector<ObjectId> peeled;
    LIB_GIT_TRY(for_each_record(full_prefix, [&](const RefRecord& record) {
        if (record.type == RefValueType::Symbolic) return;
        ids.push_back(record.id);
        if (record.type == RefValueType::IdPeeled) peeled.push_back(record.peeled);
    }));
    const std::size_t direct = ids.size();
    ids.insert(ids.end(), peeled.begin(), peeled.end());
    const auto types = batch->odb.find_types(ids, batch->known_commit);

    std::size_t next_direct = 0;
    std::size_t next_peeled = direct;
    return for_each_record(full_prefix, [&](const RefRecord& record) {
        fill(record);
        KnownTypes known;
        // Both passes see the same records, unless the tables are damaged
        // in a way only the second noticed; then nothing is known ahead.
        if (record.type != RefValueType::Symbolic && next_direct < direct) {
            known.object = types.at(next_direct++);
            if (record.type == RefValueType::IdPeeled && next_peeled < ids.size())
                known.peeled = types.at(next_peeled++);
        }
        visit(item, known);
    });
}

} // namespace

std::shared_ptr<RefBackend> make_reftable_backend(std::filesystem::path git_dir,
                                                  std::filesystem::path common_dir,
                                                  HashAlgorithm hash, RefReadHooks hooks)
{
    return std::make_shared<ReftableBackend>(std::move(git_dir), std::move(common_dir), hash,
                                             std::move(hooks));
}

} // namespace lib_git
