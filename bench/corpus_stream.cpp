// Writes a deterministic `git fast-import` stream of a merge-heavy history.
//
// Usage: corpus_stream <commits> <first-parent commits behind the tip for
// the remote-tracking ref> <ordinary refs> <remote refs> <annotated every>
//
// Shape: the history grows in blocks of four commits: a side commit off the
// main line, two main-line commits, then a merge of the side commit, so a
// quarter of the commits are merges. Each commit changes one small file, so
// trees stay tiny and the corpus builds in minutes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

long g_clock = 1700000000;

void commit(const char* ref, long mark, long first_parent, long second_parent, long number)
{
    ++g_clock;
    std::printf("commit %s\nmark :%ld\n", ref, mark);
    std::printf("author A U Thor <author@example.com> %ld +0000\n", g_clock);
    std::printf("committer C O Mitter <committer@example.com> %ld +0000\n", g_clock);
    std::string message = "Change number " + std::to_string(number) +
                          "\n\nA body paragraph that explains the change.\n";
    std::printf("data %zu\n%s", message.size(), message.c_str());
    if (first_parent > 0) std::printf("from :%ld\n", first_parent);
    if (second_parent > 0) std::printf("merge :%ld\n", second_parent);
    std::string content = std::to_string(number) + "\n";
    std::printf("M 100644 inline file%ld.txt\ndata %zu\n%s\n", number % 16, content.size(),
                content.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: corpus_stream <commits> <behind> <ordinary refs> <remote refs> "
                     "<annotated every>\n");
        return 2;
    }
    const long commits = std::atol(argv[1]);
    const long behind = std::atol(argv[2]);
    const long ordinary_refs = std::atol(argv[3]);
    const long remote_refs = std::atol(argv[4]);
    const long annotated_every = std::atol(argv[5]);

    // main_line[k] is the mark of the k-th main-line commit (first parents).
    std::vector<long> main_line;
    long mark = 0;
    long last_main = 0;
    while (mark < commits) {
        const long block = mark;
        if (commits - mark >= 4 && block > 0) {
            const long side = ++mark;
            commit("refs/heads/main", side, last_main, 0, side);
            const long m1 = ++mark;
            commit("refs/heads/main", m1, last_main, 0, m1);
            main_line.push_back(m1);
            const long m2 = ++mark;
            commit("refs/heads/main", m2, m1, 0, m2);
            main_line.push_back(m2);
            const long merge = ++mark;
            commit("refs/heads/main", merge, m2, side, merge);
            main_line.push_back(merge);
            last_main = merge;
        } else {
            const long m = ++mark;
            commit("refs/heads/main", m, last_main, 0, m);
            main_line.push_back(m);
            last_main = m;
        }
    }
    // An unrelated root, for the scenario where no tip is reachable.
    const long unrelated = ++mark;
    commit("refs/heads/unrelated", unrelated, 0, 0, unrelated);

    const long count = static_cast<long>(main_line.size());
    const long tip_index = count - 1 - behind;
    if (behind >= 0 && tip_index >= 0)
        std::printf("reset refs/remotes/origin/main\nfrom :%ld\n\n", main_line[tip_index]);
    else
        std::printf("reset refs/remotes/origin/main\nfrom :%ld\n\n", unrelated);

    for (long i = 0; i < ordinary_refs; ++i) {
        const long target = main_line[(i * 7919) % count];
        std::printf("reset refs/%s/ref%ld\nfrom :%ld\n\n", i % 2 ? "tags" : "heads", i, target);
    }
    // Remote-tracking refs spread over the history below the tip; every
    // `annotated_every`-th one points to an annotated tag.
    for (long i = 0; i < remote_refs; ++i) {
        const long limit = tip_index > 0 ? tip_index : count;
        const long target = main_line[(i * 104729) % limit];
        if (annotated_every > 0 && i % annotated_every == 0) {
            ++g_clock;
            std::printf("tag remote-tag-%ld\nfrom :%ld\n", i, target);
            std::printf("tagger T Agger <tagger@example.com> %ld +0000\n", g_clock);
            std::string message = "Tag " + std::to_string(i) + "\n";
            std::printf("data %zu\n%s\n", message.size(), message.c_str());
            // fast-import cannot point a ref outside refs/tags at a tag
            // object; the corpus script moves these refs after the import.
            continue;
        }
        std::printf("reset refs/remotes/mirror/branch%ld\nfrom :%ld\n\n", i, target);
    }
    std::printf("done\n");
    return 0;
}
