<?php
// Entpack-Skript der Windows-Einrichtung von „Klubwerk CMS“.
// Die Einrichtung legt es nur kurz in „public/“ ab, ruft es über die Domain auf und löscht es danach wieder.
// Ohne den Schlüssel aus „setup-schluessel.txt“ eine Ebene über „public/“ tut es nichts.

declare(strict_types=1);

const STAPEL_SEKUNDEN = 15.0;
const STUECK_BYTES = 65536;

header('Content-Type: application/json; charset=utf-8');
header('Cache-Control: no-store');
header('X-Robots-Tag: noindex');

function antwort(array $daten, int $status = 200): never
{
    http_response_code($status);
    echo json_encode($daten, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);
    exit;
}

// Only texts count; "schluessel[]=…" and the like read as absent.
function abfrage(string $name): ?string
{
    $wert = $_GET[$name] ?? null;
    return is_string($wert) ? $wert : null;
}

// Folder steps as the file system resolves them, so "./x" or "a//b" cannot slip past the
// comparison with the control files.
function normaler_name(string $name): string
{
    $teile = array_filter(explode('/', $name), static fn (string $t): bool => $t !== '' && $t !== '.');
    return strtolower(implode('/', $teile));
}

function ordner_anlegen(string $pfad): void
{
    if (!is_dir($pfad)) {
        @mkdir($pfad, 0775, true);
    }
}

// Whether $pfad stays inside the site folder once the part of it that exists is resolved: a
// link on the way may lead elsewhere in the site, never out of it (nor nowhere). Folders
// repeat from entry to entry, so answers are kept for the request.
function im_ordner(string $pfad, string $wurzel): bool
{
    static $bekannt = [];
    if (isset($bekannt[$pfad])) {
        return $bekannt[$pfad];
    }
    // What does not exist yet, below a folder inside, is inside once created: one lstat
    // instead of resolving the whole path again.
    $oben = dirname($pfad);
    if ($oben !== $pfad && $pfad !== $wurzel && @lstat($pfad) === false && im_ordner($oben, $wurzel)) {
        return $bekannt[$pfad] = true;
    }
    return $bekannt[$pfad] = im_ordner_aufgeloest($pfad, $wurzel);
}

function im_ordner_aufgeloest(string $pfad, string $wurzel): bool
{
    $teil = $pfad;
    while (!file_exists($teil) && !is_link($teil)) {
        $oben = dirname($teil);
        if ($oben === $teil) {
            return false;
        }
        $teil = $oben;
    }
    $echt = realpath($teil);
    return $echt !== false && ($echt === $wurzel || str_starts_with($echt, rtrim($wurzel, '/') . '/'));
}

// Writes one entry's content (`$quelle`, a stream of the archive, or false) to `$ziel`. A
// damaged entry never stands at its name: the zip stream tests the checksum in the read that
// finds the entry's end, and only then does anything go to the name. An entry that ends within
// the first piece (nearly every file of a PHP application) is written at its name directly
// when nothing stands there yet, not even a link: a rename per file would cost more than the
// rest of the work. Every other entry goes through the temporary file `$zwischen` and a rename,
// which also replaces a link at the target instead of writing through it. `$zwischen_raeumen`:
// a leftover of that name may stand there from a run that was killed.
function eintrag_schreiben(mixed $quelle, mixed $angaben, string $ziel, string $zwischen, bool $zwischen_raeumen): bool
{
    if (!is_resource($quelle) || !is_array($angaben)) {
        if (is_resource($quelle)) {
            fclose($quelle);
        }
        return false;
    }
    $groesse = $angaben['size'] ?? -1;
    // Unbuffered, a read takes as much of the entry as the piece holds.
    stream_set_read_buffer($quelle, 0);
    $stueck = @fread($quelle, STUECK_BYTES);
    if (!is_string($stueck)) {
        fclose($quelle);
        return false;
    }
    if (strlen($stueck) < STUECK_BYTES) {
        $ende = @fread($quelle, STUECK_BYTES);
        fclose($quelle);
        $quelle = null;
        if ($ende !== '' || strlen($stueck) !== $groesse) {
            return false;
        }
        // PHP resolves a link before it opens, exclusive creation included: only where no
        // entry of the directory stands at all.
        $datei = @lstat($ziel) === false ? @fopen($ziel, 'xb') : false;
        if (is_resource($datei)) {
            $geschrieben = @fwrite($datei, $stueck) === strlen($stueck);
            if (@fclose($datei) && $geschrieben) {
                return true;
            }
            @unlink($ziel);
            return false;
        }
    }
    if ($zwischen_raeumen && (file_exists($zwischen) || is_link($zwischen))) {
        @unlink($zwischen);
    }
    $datei = @fopen($zwischen, 'xb');
    if (!is_resource($datei)) {
        if (is_resource($quelle)) {
            fclose($quelle);
        }
        return false;
    }
    $kopiert = @fwrite($datei, $stueck) === strlen($stueck) ? strlen($stueck) : -1;
    if (is_resource($quelle)) {
        // A damaged entry fails the copy at its end.
        $rest = @stream_copy_to_stream($quelle, $datei);
        fclose($quelle);
        $kopiert = $kopiert >= 0 && is_int($rest) ? $kopiert + $rest : -1;
    }
    $geschlossen = @fclose($datei);
    if ($kopiert !== $groesse || !$geschlossen || !@rename($zwischen, $ziel)) {
        @unlink($zwischen);
        return false;
    }
    return true;
}

$basis = dirname(__DIR__);
$wurzel = realpath($basis);
$wurzel = is_string($wurzel) ? $wurzel : $basis;
$schluesseldatei = $basis . '/setup-schluessel.txt';
$paket = $basis . '/klubwerk-paket.zip';
$tokendatei = $basis . '/storage/install-token';

// The key file holds only the SHA-256 of the one-time key, so a key file that the domain
// happens to serve gives nobody the key itself.
$gespeichert = '';
if (is_file($schluesseldatei)) {
    $inhalt = @file_get_contents($schluesseldatei);
    $gespeichert = is_string($inhalt) ? trim($inhalt) : '';
}
$schluessel = abfrage('schluessel') ?? '';
if ($gespeichert === '' || $schluessel === '' || !hash_equals($gespeichert, hash('sha256', $schluessel))) {
    antwort(['ok' => false, 'fehler' => 'Zugriff verweigert.'], 403);
}

$aktion = array_key_exists('aktion', $_GET) ? abfrage('aktion') : 'pruefen';

if ($aktion === 'pruefen') {
    $erweiterungen = ['pdo_sqlite', 'mbstring', 'intl', 'gd', 'sodium', 'fileinfo', 'openssl', 'zip', 'curl'];
    antwort([
        'ok' => true,
        'php' => PHP_VERSION,
        'php_ok' => version_compare(PHP_VERSION, '8.3.0', '>='),
        'fehlende_erweiterungen' => array_values(array_filter($erweiterungen, static fn (string $e): bool => !extension_loaded($e))),
        'schreibbar' => is_writable($basis),
        'ordner' => $basis,
    ]);
}

if ($aktion !== 'entpacken') {
    antwort(['ok' => false, 'fehler' => 'Unbekannte Aktion.'], 400);
}

@set_time_limit(120);

if (!class_exists('ZipArchive')) {
    antwort(['ok' => false, 'fehler' => 'Auf dem Server fehlt die PHP-Erweiterung „zip“.']);
}
if (!is_file($paket)) {
    antwort(['ok' => false, 'fehler' => 'Das Programmpaket wurde auf dem Server nicht gefunden.']);
}

$ab = max(0, (int) (abfrage('ab') ?? '0'));

// The first batch always checks the digest: an unpack without one would install whatever
// lies at the package's path.
if ($ab === 0) {
    $erwartet = abfrage('sha256') ?? '';
    $ist = preg_match('/^[0-9a-fA-F]{64}$/D', $erwartet) === 1 ? @hash_file('sha256', $paket) : false;
    if (!is_string($ist) || !hash_equals(strtolower($erwartet), $ist)) {
        antwort(['ok' => false, 'fehler' => 'Das hochgeladene Paket ist beschädigt (Prüfsumme stimmt nicht). Bitte die Übertragung wiederholen.']);
    }
}

$zip = new ZipArchive();
if ($zip->open($paket, defined('ZipArchive::RDONLY') ? ZipArchive::RDONLY : 0) !== true) {
    antwort(['ok' => false, 'fehler' => 'Das Programmpaket lässt sich nicht öffnen.']);
}

$gesamt = $zip->count();
$start = microtime(true);
$steuerdateien = ['setup-schluessel.txt', 'klubwerk-paket.zip', 'public/setup-entpacken.php', 'storage/install-token'];
// Opening by index unpacks what the archive holds even when two entries share a name.
$nach_index = method_exists($zip, 'getStreamIndex');

// The temporary file of eintrag_schreiben lies in the site folder itself, outside "public/",
// and a run that was killed leaves it there for the next request to remove. PHP forgets every
// resolved path on a rename: the short path also saves resolving the entry's folders again.
foreach (@scandir($basis) ?: [] as $rest) {
    if (str_starts_with($rest, '.kw-') && str_ends_with($rest, '.tmp')) {
        @unlink($basis . '/' . $rest);
    }
}
$zwischen_basis = $basis . '/.kw-' . bin2hex(random_bytes(4)) . '.tmp';
$basis_angaben = @stat($basis);
$basis_geraet = is_array($basis_angaben) ? $basis_angaben['dev'] : -1;
// Per folder of the entries: whether its files go through the temporary file in the site folder.
$zwischen_fuer = [];

for ($i = $ab; $i < $gesamt; $i++) {
    $name = $zip->getNameIndex($i);
    $name = is_string($name) ? $name : '';
    if ($name === '' || str_contains($name, '..') || str_starts_with($name, '/') || str_contains($name, '\\')) {
        continue;
    }
    $normal = normaler_name($name);
    if (in_array($normal, $steuerdateien, true)) {
        continue;
    }

    $ziel = $basis . '/' . $name;
    if ($normal === '' || str_ends_with($name, '/')) {
        // "." and "./" name the site folder itself.
        if ($normal !== '' && im_ordner($ziel, $wurzel)) {
            ordner_anlegen($ziel);
        }
    } elseif (im_ordner(dirname($ziel), $wurzel)) {
        $ordner = dirname($ziel);
        if (!isset($zwischen_fuer[$ordner])) {
            $ordner_angaben = @stat($ordner);
            if (!is_array($ordner_angaben)) {
                ordner_anlegen($ordner);
                $ordner_angaben = @stat($ordner);
            }
            // A rename cannot cross file systems (PHP would copy through a link at the
            // target): a folder on another one gets its temporary file beside the target.
            $zwischen_fuer[$ordner] = is_array($ordner_angaben) && $ordner_angaben['dev'] === $basis_geraet;
        }
        // Beside the target it is named after the entry, so that a rerun finds a leftover again.
        $zwischen = $zwischen_fuer[$ordner] ? $zwischen_basis : $ordner . '/.kw-' . substr(md5($normal), 0, 16) . '.tmp';
        $quelle = $nach_index ? @$zip->getStreamIndex($i) : @$zip->getStream($name);
        if (!eintrag_schreiben($quelle, $zip->statIndex($i), $ziel, $zwischen, $zwischen !== $zwischen_basis)) {
            $zip->close();
            antwort(['ok' => false, 'fehler' => 'Datei konnte nicht geschrieben werden: ' . $name]);
        }
    }

    if (microtime(true) - $start > STAPEL_SEKUNDEN) {
        $zip->close();
        antwort(['ok' => true, 'weiter' => $i + 1, 'gesamt' => $gesamt]);
    }
}
$zip->close();

foreach (['storage/app/public', 'storage/app/private', 'storage/framework/cache/data', 'storage/framework/sessions',
          'storage/framework/views', 'storage/logs', 'bootstrap/cache'] as $ordner) {
    if (im_ordner($basis . '/' . $ordner, $wurzel)) {
        ordner_anlegen($basis . '/' . $ordner);
    }
}

// The installer compares this token with the key in the install address; without it the
// site cannot be set up, so the files stay for another attempt. It holds the raw key: never
// through a link that leads out of the site.
if (is_link($tokendatei)) {
    @unlink($tokendatei);
}
if (!im_ordner(dirname($tokendatei), $wurzel) || @file_put_contents($tokendatei, $schluessel) !== strlen($schluessel)) {
    antwort(['ok' => false, 'fehler' => 'Das Einrichtungs-Token konnte nicht geschrieben werden.']);
}

@unlink($paket);
@unlink($schluesseldatei);
@unlink(__FILE__);

antwort(['ok' => true, 'fertig' => true, 'gesamt' => $gesamt]);
