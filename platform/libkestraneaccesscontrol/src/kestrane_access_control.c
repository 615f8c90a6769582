/*
 * Looks up the user and the group, then searches the user's full group list for the group's id. A
 * failed lookup or allocation ends in false.
 */
#include "kestrane_access_control.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>

bool kestrane_access_control_hasgroup(uid_t uid, const char *group)
{
    if (!group)
        return false;
    struct passwd *user = getpwuid(uid);
    struct group *wanted = getgrnam(group);
    if (!user || !wanted)
        return false;
    /* getpwuid and getgrnam return static storage that later lookups may overwrite, so what is
       needed is copied first. */
    const gid_t wantedGid = wanted->gr_gid;
    const gid_t primary = user->pw_gid;
    char *name = strdup(user->pw_name);
    if (!name)
        return false;

    int count = 16;
    gid_t *groups = NULL;
    bool listed = false;
    /* A user in 40 groups fails the first pass with 16 entries and fits on the second. */
    while (!listed) {
        gid_t *grown = realloc(groups, (size_t)count * sizeof *groups);
        if (!grown)
            break;
        groups = grown;
        int found = count;
        if (getgrouplist(name, primary, groups, &found) >= 0) {
            count = found;
            listed = true;
            break;
        }
        /* The list was too small: found now holds the size it needs. */
        count = found > count ? found : count * 2;
    }
    /* getgrouplist includes the primary group, so it needs no separate test. */
    bool member = false;
    for (int i = 0; listed && i < count && !member; ++i)
        member = groups[i] == wantedGid;
    free(groups);
    free(name);
    return member;
}
