<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja" sourcelanguage="en">
<context>
    <name>Localizable</name>
    <message>
        <source>The keyring could not be read, so the saved default PINs are not available</source>
        <translation>キーリングを読み取れなかったため、保存済みのデフォルト PIN は使用できません</translation>
    </message>
    <message>
        <source>Initialization needs a default SO PIN and user PIN: set them in Default Settings</source>
        <translation>初期化にはデフォルトの SO PIN とユーザー PIN が必要です。デフォルト設定で設定してください</translation>
    </message>
    <message>
        <source>Failed to export certificate</source>
        <translation>証明書のエクスポートに失敗しました</translation>
    </message>
    <message>
        <source>%1$@ retries left</source>
        <translation>残り %1$@ 回</translation>
    </message>
    <message>
        <source>%1$@ to %2$@ characters</source>
        <translation>%1$@～%2$@ 文字</translation>
    </message>
    <message>
        <source>%1$@ to %2$@ bytes of UTF-8</source>
        <translation>%1$@～%2$@ バイト（UTF-8）</translation>
    </message>
    <message>
        <source>AAGUID</source>
        <translation>AAGUID</translation>
    </message>
    <message>
        <source>Varnel Console</source>
        <translation>Varnel コンソール</translation>
    </message>
    <message>
        <source>About</source>
        <translation>バージョン情報</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>追加</translation>
    </message>
    <message>
        <source>Add Certificate</source>
        <translation>証明書を追加</translation>
    </message>
    <message>
        <source>Add New Slot</source>
        <translation>新しいスロットを追加</translation>
    </message>
    <message>
        <source>Algorithm</source>
        <translation>アルゴリズム</translation>
    </message>
    <message>
        <source>All data and credentials on this key will be cleared</source>
        <translation>このキーのすべてのデータと認証情報が消去されます</translation>
    </message>
    <message>
        <source>Almost there! Adjust slightly</source>
        <translation>もう少しです。少し位置を調整してください</translation>
    </message>
    <message>
        <source>Append Card Serial Number to Label</source>
        <translation>ラベルにカードのシリアル番号を付加</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>アプリケーション</translation>
    </message>
    <message>
        <source>Application Note</source>
        <translation>アプリケーションノート</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>戻る</translation>
    </message>
    <message>
        <source>Blank Token</source>
        <translation>空のトークン</translation>
    </message>
    <message>
        <source>CRL signing</source>
        <translation>CRL 署名</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Certificate</source>
        <translation>証明書</translation>
    </message>
    <message>
        <source>Certificate Manager</source>
        <translation>証明書マネージャー</translation>
    </message>
    <message>
        <source>Certificate details</source>
        <translation>証明書の詳細</translation>
    </message>
    <message>
        <source>Certificate import successful</source>
        <translation>証明書をインポートしました</translation>
    </message>
    <message>
        <source>Certificate signing</source>
        <translation>証明書署名</translation>
    </message>
    <message>
        <source>Change OTP PIN</source>
        <translation>OTP PIN の変更</translation>
    </message>
    <message>
        <source>Change Lumora PIN</source>
        <translation>Lumora PIN の変更</translation>
    </message>
    <message>
        <source>Change SO PIN</source>
        <translation>SO PIN の変更</translation>
    </message>
    <message>
        <source>Change User PIN</source>
        <translation>ユーザー PIN の変更</translation>
    </message>
    <message>
        <source>Confirm PIN</source>
        <translation>PIN の確認</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>コピー</translation>
    </message>
    <message>
        <source>Copyright © 2026 the Varnel developers. All rights reserved.
Varnel comes with no warranty, to the extent permitted by law.</source>
        <translation>Copyright © 2026 Varnel 開発者。無断転載を禁じます。
Varnel は、法律で認められる範囲で、いかなる保証もなく提供されます。</translation>
    </message>
    <message>
        <source>Credential deletion failed</source>
        <translation>クレデンシャルを削除できませんでした</translation>
    </message>
    <message>
        <source>Current PIN</source>
        <translation>現在の PIN</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>データ暗号化</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>復号のみ</translation>
    </message>
    <message>
        <source>The default PIN could not be saved in the keyring and is kept only until Varnel quits</source>
        <translation>デフォルト PIN をキーリングに保存できませんでした。Varnel を終了するまでのみ保持されます</translation>
    </message>
    <message>
        <source>Default Settings</source>
        <translation>デフォルト設定</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>削除</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>デバイス</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>デジタル署名</translation>
    </message>
    <message>
        <source>Digits</source>
        <translation>桁数</translation>
    </message>
    <message>
        <source>Document Support</source>
        <translation>ドキュメントとサポート</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>編集</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>暗号化のみ</translation>
    </message>
    <message>
        <source>Enter the OTP PIN</source>
        <translation>OTP PIN を入力してください</translation>
    </message>
    <message>
        <source>Enter the OTP administrator key</source>
        <translation>OTP 管理者キーを入力してください</translation>
    </message>
    <message>
        <source>Enter the PIN for your Lumora</source>
        <translation>Lumora の PIN を入力してください</translation>
    </message>
    <message>
        <source>Enter the SO PIN</source>
        <translation>SO PIN を入力してください</translation>
    </message>
    <message>
        <source>Enter the default SO PIN when logging in for the first time</source>
        <translation>初回ログイン時はデフォルトの SO PIN を入力してください</translation>
    </message>
    <message>
        <source>Enter the default User PIN when logging in for the first time</source>
        <translation>初回ログイン時はデフォルトのユーザー PIN を入力してください</translation>
    </message>
    <message>
        <source>Enter the user PIN</source>
        <translation>ユーザー PIN を入力してください</translation>
    </message>
    <message>
        <source>Error Limit</source>
        <translation>エラー回数の上限</translation>
    </message>
    <message>
        <source>Export Certificate</source>
        <translation>証明書をエクスポート</translation>
    </message>
    <message>
        <source>FIDO</source>
        <translation>FIDO</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>出荷時リセット</translation>
    </message>
    <message>
        <source>Failed to add new OTP setting</source>
        <translation>新しい OTP 設定を追加できませんでした</translation>
    </message>
    <message>
        <source>Failed to import certificate</source>
        <translation>証明書をインポートできませんでした</translation>
    </message>
    <message>
        <source>Fingerprint</source>
        <translation>指紋</translation>
    </message>
    <message>
        <source>Fingerprint deletion failed</source>
        <translation>指紋を削除できませんでした</translation>
    </message>
    <message>
        <source>Fingerprint enrollment failure</source>
        <translation>指紋を登録できませんでした</translation>
    </message>
    <message>
        <source>Firmware version</source>
        <translation>ファームウェアバージョン</translation>
    </message>
    <message>
        <source>General</source>
        <translation>一般</translation>
    </message>
    <message>
        <source>Got it! Keep going</source>
        <translation>読み取りました。続けてください</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>ホーム</translation>
    </message>
    <message>
        <source>Initialization</source>
        <translation>初期化</translation>
    </message>
    <message>
        <source>Initialization Failed</source>
        <translation>初期化に失敗しました</translation>
    </message>
    <message>
        <source>Initialization successful</source>
        <translation>初期化しました</translation>
    </message>
    <message>
        <source>Insert your Lumora</source>
        <translation>Lumora を挿入してください</translation>
    </message>
    <message>
        <source>Issued by</source>
        <translation>発行元</translation>
    </message>
    <message>
        <source>Issued to</source>
        <translation>発行先</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>発行者</translation>
    </message>
    <message>
        <source>Key Slot</source>
        <translation>キースロット</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>鍵共有</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>鍵暗号化</translation>
    </message>
    <message>
        <source>Key usage</source>
        <translation>鍵の用途</translation>
    </message>
    <message>
        <source>Management</source>
        <translation>管理</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>モード</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名前</translation>
    </message>
    <message>
        <source>Need a clearer read, keep it coming</source>
        <translation>もう少しはっきり読み取る必要があります。続けてください</translation>
    </message>
    <message>
        <source>New OTP setting is added</source>
        <translation>新しい OTP 設定を追加しました</translation>
    </message>
    <message>
        <source>New PIN</source>
        <translation>新しい PIN</translation>
    </message>
    <message>
        <source>New PIN is set</source>
        <translation>新しい PIN を設定しました</translation>
    </message>
    <message>
        <source>Nice and steady, keep going</source>
        <translation>その調子です。続けてください</translation>
    </message>
    <message>
        <source>No OTP record</source>
        <translation>OTP の記録はありません</translation>
    </message>
    <message>
        <source>No RP record</source>
        <translation>RP の記録はありません</translation>
    </message>
    <message>
        <source>No certificate record</source>
        <translation>証明書はありません</translation>
    </message>
    <message>
        <source>No empty slot available</source>
        <translation>空きスロットがありません</translation>
    </message>
    <message>
        <source>No fingerprint record</source>
        <translation>指紋の記録はありません</translation>
    </message>
    <message>
        <source>Non-repudiation</source>
        <translation>否認防止</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>OTP Reset</source>
        <translation>OTP のリセット</translation>
    </message>
    <message>
        <source>OTP Tool</source>
        <translation>OTP ツール</translation>
    </message>
    <message>
        <source>OTP reset is failed</source>
        <translation>OTP をリセットできませんでした</translation>
    </message>
    <message>
        <source>OTP reset is successful</source>
        <translation>OTP をリセットしました</translation>
    </message>
    <message>
        <source>OTP slot deletion failed</source>
        <translation>OTP スロットを削除できませんでした</translation>
    </message>
    <message>
        <source>Original PIN is wrong</source>
        <translation>元の PIN が正しくありません</translation>
    </message>
    <message>
        <source>P12/PFX Password Required</source>
        <translation>P12/PFX のパスワードが必要です</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>PIN Authentication</source>
        <translation>PIN 認証</translation>
    </message>
    <message>
        <source>PIN Set/Change</source>
        <translation>PIN の設定/変更</translation>
    </message>
    <message>
        <source>PIN is locked</source>
        <translation>PIN はロックされています</translation>
    </message>
    <message>
        <source>PIN is not set</source>
        <translation>PIN は設定されていません</translation>
    </message>
    <message>
        <source>PIN is set</source>
        <translation>PIN は設定済みです</translation>
    </message>
    <message>
        <source>PIN length must be %1$@ to %2$@ characters</source>
        <translation>PIN は %1$@～%2$@ 文字にしてください</translation>
    </message>
    <message>
        <source>PIN length must be %1$@ to %2$@ bytes of UTF-8</source>
        <translation>PIN は %1$@～%2$@ バイト（UTF-8）にしてください</translation>
    </message>
    <message>
        <source>PINs do not match</source>
        <translation>PIN が一致しません</translation>
    </message>
    <message>
        <source>PKI</source>
        <translation>PKI</translation>
    </message>
    <message>
        <source>PKI Rename</source>
        <translation>PKI の名前変更</translation>
    </message>
    <message>
        <source>Password is wrong</source>
        <translation>パスワードが正しくありません</translation>
    </message>
    <message>
        <source>Please enter the password used to protect the certificate</source>
        <translation>証明書の保護に使われているパスワードを入力してください</translation>
    </message>
    <message>
        <source>Please re-insert the Lumora</source>
        <translation>Lumora を挿し直してください</translation>
    </message>
    <message>
        <source>Lumora Reset</source>
        <translation>Lumora のリセット</translation>
    </message>
    <message>
        <source>Press your finger to begin</source>
        <translation>指を当てて開始してください</translation>
    </message>
    <message>
        <source>Public key</source>
        <translation>公開鍵</translation>
    </message>
    <message>
        <source>Public key information</source>
        <translation>公開鍵の情報</translation>
    </message>
    <message>
        <source>Reinitialization will erase all the data</source>
        <translation>再初期化するとすべてのデータが消去されます</translation>
    </message>
    <message>
        <source>Relying party - User name</source>
        <translation>依拠当事者 - ユーザー名</translation>
    </message>
    <message>
        <source>Rename Fingerprint</source>
        <translation>指紋の名前変更</translation>
    </message>
    <message>
        <source>Rename PKI failed</source>
        <translation>PKI の名前を変更できませんでした</translation>
    </message>
    <message>
        <source>Rename PKI successful</source>
        <translation>PKI の名前を変更しました</translation>
    </message>
    <message>
        <source>Rename Slot</source>
        <translation>スロットの名前変更</translation>
    </message>
    <message>
        <source>Rename fingerprint failed</source>
        <translation>指紋の名前を変更できませんでした</translation>
    </message>
    <message>
        <source>Rename slot failed</source>
        <translation>スロットの名前を変更できませんでした</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>リセット</translation>
    </message>
    <message>
        <source>Reset device is failed</source>
        <translation>デバイスをリセットできませんでした</translation>
    </message>
    <message>
        <source>Reset device is successful</source>
        <translation>デバイスをリセットしました</translation>
    </message>
    <message>
        <source>Restore Default</source>
        <translation>デフォルトに戻す</translation>
    </message>
    <message>
        <source>SO PIN</source>
        <translation>SO PIN</translation>
    </message>
    <message>
        <source>SO PIN Setup</source>
        <translation>SO PIN の設定</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Secret Key</source>
        <translation>シークレットキー</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>すべて選択</translation>
    </message>
    <message>
        <source>Selected Token</source>
        <translation>選択中のトークン</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>シリアル番号</translation>
    </message>
    <message>
        <source>Set PIN failed</source>
        <translation>PIN を設定できませんでした</translation>
    </message>
    <message>
        <source>Set Lumora PIN</source>
        <translation>Lumora PIN の設定</translation>
    </message>
    <message>
        <source>Signature algorithm</source>
        <translation>署名アルゴリズム</translation>
    </message>
    <message>
        <source>Signature hash algorithm</source>
        <translation>署名ハッシュアルゴリズム</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>ステータス</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>サブジェクト</translation>
    </message>
    <message>
        <source>Supported functions</source>
        <translation>対応機能</translation>
    </message>
    <message>
        <source>Tap your Lumora twice on your reader</source>
        <translation>Lumora をリーダーに 2 回かざしてください</translation>
    </message>
    <message>
        <source>The fingerprint already exists</source>
        <translation>この指紋はすでに登録されています</translation>
    </message>
    <message>
        <source>This will remove ALL Certificates from the Lumora</source>
        <translation>Lumora からすべての証明書を削除します</translation>
    </message>
    <message>
        <source>This will remove ALL OTP slots from the Lumora</source>
        <translation>Lumora からすべての OTP スロットを削除します</translation>
    </message>
    <message>
        <source>This will remove ALL fingerprint from the Lumora</source>
        <translation>Lumora からすべての指紋を削除します</translation>
    </message>
    <message>
        <source>This will remove ALL keys from the Lumora</source>
        <translation>Lumora からすべてのキーを削除します</translation>
    </message>
    <message>
        <source>This will remove the OTP slot from the Lumora</source>
        <translation>Lumora からこの OTP スロットを削除します</translation>
    </message>
    <message>
        <source>This will remove the key from the Lumora</source>
        <translation>Lumora からこのキーを削除します</translation>
    </message>
    <message>
        <source>This will remove your Certificate from the Lumora</source>
        <translation>Lumora から証明書を削除します</translation>
    </message>
    <message>
        <source>This will remove your fingerprint from the Lumora</source>
        <translation>Lumora から指紋を削除します</translation>
    </message>
    <message>
        <source>This will reset ALL OTP data</source>
        <translation>すべての OTP データをリセットします</translation>
    </message>
    <message>
        <source>This will reset your Lumora</source>
        <translation>Lumora をリセットします</translation>
    </message>
    <message>
        <source>Thumbprint</source>
        <translation>サムプリント</translation>
    </message>
    <message>
        <source>Token Label</source>
        <translation>トークンラベル</translation>
    </message>
    <message>
        <source>Token Label Setup</source>
        <translation>トークンラベルの設定</translation>
    </message>
    <message>
        <source>Touch your Lumora</source>
        <translation>Lumora に触れてください</translation>
    </message>
    <message>
        <source>Touch your Lumora twice within 10 seconds</source>
        <translation>10 秒以内に Lumora に 2 回触れてください</translation>
    </message>
    <message>
        <source>Unblock User PIN</source>
        <translation>ユーザー PIN のブロック解除</translation>
    </message>
    <message>
        <source>Unblock user PIN failed</source>
        <translation>ユーザー PIN のブロックを解除できませんでした</translation>
    </message>
    <message>
        <source>Unblock user PIN successful</source>
        <translation>ユーザー PIN のブロックを解除しました</translation>
    </message>
    <message>
        <source>Unlock</source>
        <translation>ロック解除</translation>
    </message>
    <message>
        <source>Use KYV Default SO PIN</source>
        <translation>KYV のデフォルト SO PIN を使用</translation>
    </message>
    <message>
        <source>Use KYV Default Token Label</source>
        <translation>KYV のデフォルトトークンラベルを使用</translation>
    </message>
    <message>
        <source>Use KYV Default User PIN</source>
        <translation>KYV のデフォルトユーザー PIN を使用</translation>
    </message>
    <message>
        <source>User Manual</source>
        <translation>ユーザーマニュアル</translation>
    </message>
    <message>
        <source>The user manual could not be opened. You can copy its address:</source>
        <translation>ユーザーマニュアルを開けませんでした。次のアドレスをコピーできます:</translation>
    </message>
    <message>
        <source>User PIN</source>
        <translation>ユーザー PIN</translation>
    </message>
    <message>
        <source>User PIN Setup</source>
        <translation>ユーザー PIN の設定</translation>
    </message>
    <message>
        <source>Valid from</source>
        <translation>有効期間の開始</translation>
    </message>
    <message>
        <source>Valid from %1$@ to %2$@</source>
        <translation>有効期間: %1$@～%2$@</translation>
    </message>
    <message>
        <source>Valid to</source>
        <translation>有効期間の終了</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>バージョン</translation>
    </message>
    <message>
        <source>Version release</source>
        <translation>リリースバージョン</translation>
    </message>
    <message>
        <source>We&apos;re ready, please place your finger</source>
        <translation>準備ができました。指を置いてください</translation>
    </message>
    <message>
        <source>Wrong PIN</source>
        <translation>PIN が正しくありません</translation>
    </message>
    <message>
        <source>Communication with the Lumora failed</source>
        <translation>Lumora と通信できませんでした</translation>
    </message>
    <message>
        <source>Wrong PIN.  Please re-insert the Lumora to retry</source>
        <translation>PIN が正しくありません。Lumora を挿し直してから再試行してください</translation>
    </message>
    <message>
        <source>Your new PIN must be different from your old PIN</source>
        <translation>新しい PIN は古い PIN と異なるものにしてください</translation>
    </message>
    <message>
        <source>credentialId</source>
        <translation>クレデンシャル ID</translation>
    </message>
    <message>
        <source>rpId</source>
        <translation>RP ID</translation>
    </message>
    <message>
        <source>rpIdHash</source>
        <translation>RP ID ハッシュ</translation>
    </message>
    <message>
        <source>support credential management</source>
        <translation>認証情報の管理に対応</translation>
    </message>
    <message>
        <source>32 hexadecimal digits</source>
        <translation>16 進数 32 桁</translation>
    </message>
    <message>
        <source>The secret key is not Base32 or Base64</source>
        <translation>シークレットキーが Base32 または Base64 ではありません</translation>
    </message>
    <message>
        <source>The secret key is too long for the Lumora</source>
        <translation>シークレットキーが長すぎて Lumora に書き込めません</translation>
    </message>
</context>
</TS>
