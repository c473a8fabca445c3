#!/usr/bin/env bash
# Starts Lumopet on a virtual display and saves PNG screenshots of its
# windows, for the README and for looking at what we build.
#   scripts/screenshots.sh [output folder]   (default: screenshots/)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-screenshots}"
mkdir -p "$out"
[[ -x build/lumopet ]] || scripts/build.sh

display=":$((90 + RANDOM % 9))"
home=$(mktemp -d)
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    kill "${program:-}" 2>/dev/null || true
    kill "${background:-}" 2>/dev/null || true
    kill "${silent:-}" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    [[ -d "$home/servers" ]] && /usr/bin/python3 scripts/mail_servers.py stop --dir "$home/servers" >/dev/null 2>&1
    rm -rf "$home"
}
trap cleanup EXIT
export DISPLAY="$display" QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# A desktop to stand on.
convert -size 1024x768 gradient:'#7fa7c9'-'#33506e' "$home/desktop.png"
display -window root "$home/desktop.png" &
background=$!

# An SMTP server that takes the connection and never answers: the send
# shown below stays in progress until its time-out.
/usr/bin/python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >"$home/silent_port" &
silent=$!
for _ in $(seq 50); do [[ -s "$home/silent_port" ]] && break; sleep 0.1; done

# A user's program folder: servers set, moods 3 and 5 enabled.
printf 'SMTP=127.0.0.1:%s\r\nPOP3=localhost\r\nMAIL=user@localhost\r\nAPOP=0\r\n' "$(cat "$home/silent_port")" >"$home/sorane.ini"
mkdir -p "$home/★MailData"
printf '[EXEINI]\r\nNAME1=1\r\nNAME2=1\r\nNAME3=0\r\nNAME4=0\r\nNAME5=0\r\n' >"$home/★MailData/CharaData.ini"
printf '[EXEINI]\r\nNAME=alice\r\nNAME2=secret\r\nNAME3=1\r\n' >"$home/★MailData/iniIdPass.ini"
# Received and sent mail in the histories, as 12284-byte CP932 records, and
# a text file for the editor's 新規作成 to open.
/usr/bin/python3 - "$home/★MailData" <<'PY'
import sys
def record(subject, column2, column3, body):
    out = bytearray(b" " * 12284)
    for offset, size, text in ((0, 100, subject), (100, 90, column2), (190, 90, column3), (280, 12000, body)):
        data = text.encode("cp932")[:size]
        out[offset:offset + len(data)] = data
    out[12280:12284] = b"\r\n\x01\x00"
    return bytes(out)
received = [("お知らせ", "info@example.jp", "2026/12/01  9:15:00", "来週の予定をお知らせします。"),
            ("Re:  資料の件", "bob@localhost", "2026/12/05  18:02:41", "資料ありがとうございました。\r\n確かに受け取りました。"),
            ("三の気分で", "hanako@example.jp", "2026/12/07  21:30:05",
             "こんばんは。\r\n今日はいい一日でした。\r\n\r\n\r\n\r\nLumopet（③の選択）")]
sent = [("資料の件", "2026/12/04  10:00:12", "bob@localhost", "資料を添付します。"),
        ("忘年会", "2026/12/06  12:30:00", "hanako@example.jp", "忘年会の場所が決まりました。")]
for name, rows in (("srndata2.data", received), ("srndata5.data", sent)):
    with open(f"{sys.argv[1]}/{name}", "wb") as history:
        for row in rows:
            history.write(record(*row))
PY
printf 'メモ\r\n買い物：牛乳、卵\r\n' | iconv -f UTF-8 -t CP932 >"$home/新規作成.TXT"

# Three entries in the address book, as 124-byte CP932 records.
/usr/bin/python3 - "$home/★MailData/Srndata20.data" <<'PY'
import sys
def record(name, address):
    n = name.encode("cp932") + "\u3000".encode("cp932") * (30 - len(name))
    return n.ljust(60, b" ")[:60] + b"\r\n\x01\x00" + address.encode("cp932").ljust(60, b" ")[:60]
with open(sys.argv[1], "wb") as book:
    for name, address in [("山田 花子", "hanako@example.jp"), ("Bob", "bob@localhost"), ("佐藤", "sato@example.jp")]:
        book.write(record(name, address))
PY

source scripts/screenshot_helpers.sh

LUMOPET_HOME="$home" build/lumopet &
program=$!
window=$(timeout 10 xdotool search --sync --onlyvisible --name 'Ver 2.13' | head -n 1)
sleep 0.5
import -window "$window" "$out/main_window.png"

# The help line: the mouse over the new-mail hot-spot.
hover_shot "$window" 80 98 main_window_help.png
# The settings: the hot-spot 設定, then its two buttons.
click_in "$window" 460 150
settings=$(find_window '^設定$')
import -window "$settings" "$out/settings.png"
click_in "$settings" 112 15
shot '^ID,PASS$' id_pass.png
click_in "$settings" 208 15
shot 'サーバー設定' servers.png
click_in "$(find_window 'サーバー設定')" 154 180   # 中止
click_in "$(find_window '^ID,PASS$')" 152 102   # Cancel
# 受信の設定, with the help line for the box under the mouse.
click_in "$settings" 160 52
options=$(find_window '^受信の設定$')
hover_shot "$options" 60 30 receive_options.png
click_in "$options" 312 396   # キャンセル

# Every character: tick the boxes of moods 1, 2 and 4 (3 and 5 are on) and
# start the preview; the characters appear at the mouse and walk.
for x in 18 50 114; do click_in "$settings" "$x" 272; done
xdotool mousemove 500 380
click_in "$settings" 212 308
xdotool mousemove 500 380
for i in 1 2 3 4; do
    sleep 1.5
    import -window root "$out/walking_$i.png"
done
character=$(find_window '気分・・・５')
xwininfo -shape -id "$character" | grep -iE 'width|height|shape' >"$out/character_shape.txt" || true
xprop -id "$character" _NET_WM_STATE WM_NAME >>"$out/character_shape.txt" 2>&1 || true
import -window root "$out/desktop.png"

# The address book: the hot-spot アドレス帳.
click_in "$window" 450 103
shot '^アドレス帳$' address_book.png
# 取込・書出: a Japanese phone's vCard through the menu and the file dialog,
# the answer over the book, then the book with the new entries.
click_in "$(find_window '^アドレス帳$')" 248 84
xdotool key Down Return
find_window '^連絡先の取り込み$' >/dev/null
sleep 0.5
xdotool type --delay 10 "$PWD/tests/store/samples/phone_vcard21_sjis.vcf"
xdotool key Return
sleep 1
import -window root "$out/address_import.png"
xdotool key Return
sleep 0.4
shot '^アドレス帳$' address_book_imported.png
xdotool windowclose "$(find_window '^アドレス帳$')" 2>/dev/null || xdotool key --window "$(find_window '^アドレス帳$')" alt+F4
sleep 0.3

# The histories: 着信履歴 and 送信履歴 on the main window. Inside the
# viewer (pixels below its menu bar): the toolbar, the buttons, row 2.
viewer_toolbar_y=38 viewer_buttons_y=75 viewer_row2_y=165
click_in "$window" 75 210
viewer=$(find_window '^着信履歴$')
eval "$(xdotool getwindowgeometry --shell "$viewer")"
import -window "$viewer" "$out/viewer_received.png"
# The search box, a query typed: the list filtered, "1 / 3" beside it.
click_in "$viewer" 200 104
xdotool type --delay 30 '資料'
sleep 0.8
import -window "$viewer" "$out/viewer_search.png"
xdotool key Escape
sleep 0.3
# The File menu (Alt+F), then its メールの書き出し... (the fifth item down).
click_in "$viewer" 60 "$viewer_row2_y"
xdotool key alt+f
sleep 0.4
import -window root "$out/viewer_file_menu.png"
xdotool key Down Down Down Down Down Return
shot '^メールの書き出し$' mail_export.png
xdotool key Escape
sleep 0.3
click_in "$window" 85 259
viewer=$(find_window '^送信履歴$')
import -window "$viewer" "$out/viewer_sent.png"
# The reply window: the received history, its second row, 返事を出す.
click_in "$window" 75 210
viewer=$(find_window '^着信履歴$')
click_in "$viewer" 60 "$viewer_row2_y"
click_in "$viewer" 280 "$viewer_buttons_y"
shot '^返事を書く$' reply.png
xdotool windowclose "$(find_window '^返事を書く$')" 2>/dev/null || true
# The editor: 新規作成 on the toolbar opens the note left in the program folder.
click_in "$viewer" 12 "$viewer_toolbar_y"
import -window "$viewer" "$out/editor.png"

# The compose window in its three sizes: as it opens, with the address
# panel, and in the hidden mode ("kobu", then a double click on the status
# line). The mouse over 送信中止 shows its help text.
click_in "$window" 80 98
compose=$(find_window '^新規作成$')
hover_shot "$compose" 60 50 compose.png
click_in "$compose" 160 20      # アドレス帳
import -window "$compose" "$out/compose_address_panel.png"
click_in "$compose" 150 170     # the recipient box
xdotool type --delay 20 kobu
eval "$(xdotool getwindowgeometry --shell "$compose")"
xdotool mousemove $((X + 60)) $((Y + 492)) click --repeat 2 --delay 80 1
sleep 0.5
import -window "$compose" "$out/compose_hidden_mode.png"

# A send in progress: the silent server keeps it going.
click_in "$compose" 150 170
xdotool key ctrl+a
xdotool type --delay 20 bob@localhost
click_in "$compose" 150 194
xdotool type --delay 20 'Hello'
click_in "$compose" 200 350
xdotool type --delay 20 'Sending...'
click_in "$compose" 60 20       # 送信
sleep 1
import -window root "$out/sending.png"

# The certificate window: a POP3S server whose authority the program does
# not know (the local servers' own CA, not named in LUMOPET_CA_FILE).
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
info=$(/usr/bin/python3 scripts/mail_servers.py start --dir "$home/servers" --account alice:secret | tail -n 1)
pop3s=$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])["pop3s"])' "$info")
printf 'SMTP=127.0.0.1\r\nPOP3=pop3s://127.0.0.1:%s\r\nMAIL=alice@localhost\r\nAPOP=0\r\n' "$pop3s" >"$home/sorane.ini"
env -u LUMOPET_CA_FILE LUMOPET_HOME="$home" build/lumopet &
program=$!
window=$(timeout 10 xdotool search --sync --onlyvisible --name 'Ver 2.13' | head -n 1)
sleep 0.5
click_in "$window" 72 146      # 受信
sleep 1
shot '^証明書の確認$' certificate.png
echo "Saved: $(ls "$out"/*.png | tr '\n' ' ')"
