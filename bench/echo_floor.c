/* The floor under a synchronous echo exchange: the system calls the work itself needs and
 * nothing else, in plain C. Each exchange opens a raw ICMP socket, connects it to
 * 127.0.0.1, sends one echo request, polls and receives until its reply is in (on loopback
 * the socket first sees its own request), and closes the socket.
 *
 *   echo_floor [N]     N exchanges (default 5000); prints exchanges per second. Needs root.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static double Seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static uint16_t Checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += (uint32_t)(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0) sum += (uint32_t)(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

/* One exchange; 0 when the reply came within 3 s. */
static int Exchange(const struct sockaddr_in* peer, uint16_t id, uint16_t sequence) {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return -1;
    int result = -1;
    uint8_t request[64] = {
        8, 0, 0, 0, (uint8_t)(id >> 8), (uint8_t)id, (uint8_t)(sequence >> 8), (uint8_t)sequence};
    memset(request + 8, '*', sizeof request - 8);
    const uint16_t sum = Checksum(request, sizeof request);
    request[2] = (uint8_t)(sum >> 8);
    request[3] = (uint8_t)sum;
    if (connect(fd, (const struct sockaddr*)peer, sizeof *peer) == 0 &&
        send(fd, request, sizeof request, 0) == (ssize_t)sizeof request) {
        for (int datagram = 0; datagram < 16 && result != 0; ++datagram) {
            struct pollfd waiting = {fd, POLLIN, 0};
            if (poll(&waiting, 1, 3000) <= 0) break;
            uint8_t reply[2048];
            const ssize_t got = recv(fd, reply, sizeof reply, 0);
            if (got < 28) break;
            const size_t header = (size_t)(reply[0] & 0x0F) * 4;
            const uint8_t* icmp = reply + header;
            if ((size_t)got >= header + 8 && icmp[0] == 0 && (icmp[4] << 8 | icmp[5]) == id &&
                (icmp[6] << 8 | icmp[7]) == sequence) {
                result = 0;
            }
        }
    }
    close(fd);
    return result;
}

int main(int argc, char** argv) {
    const long n = argc > 1 ? atol(argv[1]) : 5000;
    if (n <= 0 || n > 1000000) {
        fprintf(stderr, "usage: %s [exchanges, 1 to 1000000]\n", argv[0]);
        return 2;
    }
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint16_t id = (uint16_t)getpid();
    const double start = Seconds();
    for (long i = 0; i < n; ++i) {
        if (Exchange(&peer, id, (uint16_t)i) != 0) {
            printf("exchange %ld failed: raw ICMP sockets need root\n", i);
            return 1;
        }
    }
    const double seconds = Seconds() - start;
    printf("C floor: %ld exchanges in %.1f ms  %.0f exchanges/s\n", n, seconds * 1000,
           (double)n / seconds);
    return 0;
}
