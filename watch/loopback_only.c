/*
 * Preloaded into the Wine server of a narrated Windows run (LD_PRELOAD). Wine's
 * server makes the sockets of the Windows programs it serves, and Debian's
 * gdbserver.exe (gdb 10.1, and 16.1 too) binds its port on every interface,
 * whatever host it is given, and lets in whoever connects first. With this:
 *   - a socket bound to every IPv4 or IPv6 interface is bound to the loopback
 *     instead, so nothing from outside the machine can reach the debug server;
 *   - a connection accepted on a loopback socket is kept only if the socket
 *     at its other end is a live one of this process's user: in the kernel's
 *     tables of TCP sockets (/proc/net/tcp and tcp6) its row is an
 *     established connection, held open by a process (its inode is not 0),
 *     with the owner's uid. Any other is closed at once, before a byte of it
 *     reaches the server, as though it had never arrived, and a line saying
 *     so is appended to the file LOOPBACK_ONLY_LOG names, if it names one. So
 *     is a connection whose other end has no row, or has already hung up: a
 *     socket that its process has closed is listed with no process and with
 *     uid 0 whoever made it, and another user could otherwise send packets
 *     and close at once to have them taken for root's.
 * Other calls pass through unchanged. The narration checks, before it starts
 * the debug server, that this library is mapped into the Wine server.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int bind_function(int, const struct sockaddr *, socklen_t);
typedef int accept4_function(int, struct sockaddr *, socklen_t *, int);

int bind(int socket, const struct sockaddr *address, socklen_t length)
{
    static bind_function *real_bind;
    if (real_bind == NULL) {
        real_bind = (bind_function *)dlsym(RTLD_NEXT, "bind");
    }
    if (address != NULL && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in ipv4;
        memcpy(&ipv4, address, sizeof ipv4);
        if (ipv4.sin_addr.s_addr == htonl(INADDR_ANY)) {
            ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return real_bind(socket, (const struct sockaddr *)&ipv4, sizeof ipv4);
        }
    } else if (address != NULL && address->sa_family == AF_INET6 && length >= sizeof(struct sockaddr_in6)) {
        struct sockaddr_in6 ipv6;
        memcpy(&ipv6, address, sizeof ipv6);
        if (memcmp(&ipv6.sin6_addr, &in6addr_any, sizeof in6addr_any) == 0) {
            ipv6.sin6_addr = in6addr_loopback;
            return real_bind(socket, (const struct sockaddr *)&ipv6, sizeof ipv6);
        }
    }
    return real_bind(socket, address, length);
}

/* An address as the kernel's tables write it: each 32-bit word of the
 * address in the machine's byte order, then the port; "" for another family.
 * An IPv4 address seen through an IPv6 socket (::ffff:a.b.c.d) is written as
 * IPv4, since the socket at that end is an IPv4 one. Sets *IPV6 to the table. */
static void kernel_address(const struct sockaddr_storage *address, char *text, size_t size, int *ipv6)
{
    uint32_t words[4];
    text[0] = '\0';
    if (address->ss_family == AF_INET) {
        const struct sockaddr_in *ipv4 = (const struct sockaddr_in *)address;
        memcpy(words, &ipv4->sin_addr, 4);
        snprintf(text, size, "%08X:%04X", (unsigned)words[0], (unsigned)ntohs(ipv4->sin_port));
        *ipv6 = 0;
    } else if (address->ss_family == AF_INET6) {
        const struct sockaddr_in6 *v6 = (const struct sockaddr_in6 *)address;
        memcpy(words, &v6->sin6_addr, 16);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            snprintf(text, size, "%08X:%04X", (unsigned)words[3], (unsigned)ntohs(v6->sin6_port));
            *ipv6 = 0;
        } else {
            snprintf(text, size, "%08X%08X%08X%08X:%04X", (unsigned)words[0], (unsigned)words[1],
                     (unsigned)words[2], (unsigned)words[3], (unsigned)ntohs(v6->sin6_port));
            *ipv6 = 1;
        }
    }
}

/* Who holds the TCP socket whose local address is LOCAL and whose remote
 * address is REMOTE, from the kernel's table: its owner's uid, or
 * NOT_LISTED if the table has no such row, or NOT_LIVE if the row is not an
 * established connection that a process holds open. */
enum { NOT_LISTED = -1, NOT_LIVE = -2 };
static long socket_owner(const char *table, const char *local, const char *remote)
{
    char row[512];
    long owner = NOT_LISTED;
    FILE *rows = fopen(table, "re");
    if (rows == NULL) {
        return NOT_LISTED;
    }
    while (owner == NOT_LISTED && fgets(row, sizeof row, rows) != NULL) {
        char row_local[64], row_remote[64];
        unsigned state;
        long uid;
        unsigned long inode;
        /* "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid  timeout inode" */
        if (sscanf(row, "%*s %63s %63s %x %*s %*s %*s %ld %*s %lu", row_local, row_remote, &state, &uid, &inode) ==
                5 &&
            strcmp(row_local, local) == 0 && strcmp(row_remote, remote) == 0) {
            owner = state == 0x01 /* TCP_ESTABLISHED */ && inode != 0 ? uid : NOT_LIVE;
        }
    }
    fclose(rows);
    return owner;
}

static void note_refused(const struct sockaddr_storage *peer, long owner)
{
    const char *log = getenv("LOOPBACK_ONLY_LOG");
    char address[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    char line[160];
    int file;
    if (log == NULL || log[0] == '\0') {
        return;
    }
    if (peer->ss_family == AF_INET) {
        const struct sockaddr_in *ipv4 = (const struct sockaddr_in *)peer;
        inet_ntop(AF_INET, &ipv4->sin_addr, address, sizeof address);
        port = ntohs(ipv4->sin_port);
    } else if (peer->ss_family == AF_INET6) {
        const struct sockaddr_in6 *ipv6 = (const struct sockaddr_in6 *)peer;
        inet_ntop(AF_INET6, &ipv6->sin6_addr, address, sizeof address);
        port = ntohs(ipv6->sin6_port);
    }
    if (owner == NOT_LISTED) {
        snprintf(line, sizeof line, "refused %s port %u: its owner is not in the kernel's tables\n", address, port);
    } else if (owner == NOT_LIVE) {
        snprintf(line, sizeof line, "refused %s port %u: its end has hung up, or no process holds it\n", address, port);
    } else {
        snprintf(line, sizeof line, "refused %s port %u: it belongs to uid %ld\n", address, port, owner);
    }
    file = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file >= 0) {
        ssize_t written = write(file, line, strlen(line));
        (void)written;
        close(file);
    }
}

/* Whether the connection on SOCKET comes from a socket of this user's. */
static int from_this_user(int socket)
{
    struct sockaddr_storage local, peer;
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    char local_text[64], peer_text[64];
    int local_ipv6, peer_ipv6;
    long owner;
    if (getsockname(socket, (struct sockaddr *)&local, &local_length) != 0) {
        return 0;
    }
    if (local.ss_family != AF_INET && local.ss_family != AF_INET6) {
        return 1; /* a Unix socket's client: a Wine process of this prefix, say */
    }
    if (getpeername(socket, (struct sockaddr *)&peer, &peer_length) != 0) {
        return 0;
    }
    kernel_address(&local, local_text, sizeof local_text, &local_ipv6);
    kernel_address(&peer, peer_text, sizeof peer_text, &peer_ipv6);
    /* The other end's row: its local address is our peer, its remote one us. */
    owner = socket_owner(peer_ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", peer_text, local_text);
    if (owner >= 0 && (uid_t)owner == getuid()) {
        return 1;
    }
    note_refused(&peer, owner);
    return 0;
}

int accept4(int socket, struct sockaddr *address, socklen_t *length, int flags)
{
    static accept4_function *real_accept4;
    if (real_accept4 == NULL) {
        real_accept4 = (accept4_function *)dlsym(RTLD_NEXT, "accept4");
    }
    for (;;) {
        int connection = real_accept4(socket, address, length, flags);
        if (connection < 0 || from_this_user(connection)) {
            return connection;
        }
        close(connection);
        /* Wine's server accepts on a non-blocking socket: once no other
         * connection waits, this ends with EAGAIN, and the debug server's
         * accept goes on waiting for the right one. */
    }
}

int accept(int socket, struct sockaddr *address, socklen_t *length)
{
    return accept4(socket, address, length, 0);
}
